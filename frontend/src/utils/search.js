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

export function filterObjects(list, searchText, prefixes) {
  const items = Array.isArray(list) ? list : []
  const pass = searchPredicate(searchText, prefixes)
  return pass ? items.filter(pass) : items
}
