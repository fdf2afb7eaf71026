// Search text rules shared by the resource tables. A prefix counts only at the very
// start and only with at least one character after its colon; prefixes a table does
// not offer fall back to a plain name search.

const lower = (v) => (v === undefined || v === null ? '' : String(v)).toLowerCase()

function labelMatches(labels, term) {
  if (!labels || typeof labels !== 'object') return false
  const entries = Object.entries(labels)
  if (term.includes('=')) {
    const parts = term.split('=')
    const key = parts[0].trim()
    const value = (parts[1] ?? '').trim()
    return entries.some(([k, v]) => lower(k) === key && lower(v).includes(value))
  }
  return entries.some(([k]) => lower(k).includes(term))
}

const RULES = {
  'name:': (obj, term) => lower(obj.metadata?.name).includes(term),
  'namespace:': (obj, term) => lower(obj.metadata?.namespace).includes(term),
  'label:': (obj, term) => labelMatches(obj.metadata?.labels, term),
  'status:': (obj, term) => lower(obj.status?.phase).includes(term),
  'class:': (obj, term) => {
    const cls = obj.spec?.ingressClassName
    return cls !== undefined && cls !== null && cls !== '' && lower(cls).includes(term)
  },
}

const RULE_ORDER = ['name:', 'namespace:', 'label:', 'status:', 'class:']

// Returns a predicate for the search text, or null when every object passes.
export function searchPredicate(searchText, prefixes) {
  if (!searchText) return null
  const text = searchText.toLowerCase()
  for (const prefix of RULE_ORDER) {
    if (!prefixes.includes(prefix.slice(0, -1))) continue
    if (text.startsWith(prefix) && text.length > prefix.length) {
      const term = text.slice(prefix.length).trim()
      const rule = RULES[prefix]
      return (obj) => rule(obj, term)
    }
  }
  return (obj) => lower(obj.metadata?.name).includes(text)
}

// Lists arrive whole and are never changed in place, so the lower-cased text a plain rule
// compares is worked out once per list and field, not once per keystroke: at 50,000 pods
// that is the difference between a keystroke answered at once and one that lags.
const FIELDS = {
  name: (obj) => obj.metadata?.name,
  'name:': (obj) => obj.metadata?.name,
  'namespace:': (obj) => obj.metadata?.namespace,
  'status:': (obj) => obj.status?.phase,
}
const fieldCache = new WeakMap()

function loweredField(items, field) {
  let byField = fieldCache.get(items)
  if (!byField) {
    byField = new Map()
    fieldCache.set(items, byField)
  }
  let values = byField.get(field)
  if (!values) {
    const get = FIELDS[field]
    values = items.map((obj) => lower(get(obj)))
    byField.set(field, values)
  }
  return values
}

// The rule a search text selects: the field it compares (when it is a plain "contains"
// rule) and its term; null when every object passes.
function plainRule(searchText, prefixes) {
  const text = searchText.toLowerCase()
  for (const prefix of RULE_ORDER) {
    if (!prefixes.includes(prefix.slice(0, -1))) continue
    if (text.startsWith(prefix) && text.length > prefix.length) {
      return FIELDS[prefix] ? { field: prefix, term: text.slice(prefix.length).trim() } : null
    }
  }
  return { field: 'name', term: text }
}

// Works out the plain name search's text for a large list ahead of the first keystroke.
export function prepareSearch(list) {
  if (Array.isArray(list) && list.length > 0) loweredField(list, 'name')
}

export function filterObjects(list, searchText, prefixes) {
  const items = Array.isArray(list) ? list : []
  if (!searchText) return items
  const rule = plainRule(searchText, prefixes)
  if (!rule) return items.filter(searchPredicate(searchText, prefixes))
  const values = loweredField(items, rule.field)
  const out = []
  for (let i = 0; i < values.length; i++) if (values[i].includes(rule.term)) out.push(items[i])
  return out
}
