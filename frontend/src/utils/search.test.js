import { describe, it, expect } from 'vitest'
import { filterObjects } from './search.js'

const obj = (name, namespace, labels, extra = {}) => ({ metadata: { name, namespace, labels }, ...extra })
const LIST = [
  obj('web-1', 'shop', { app: 'web', tier: 'front' }, { status: { phase: 'Running' }, spec: { ingressClassName: 'nginx' } }),
  obj('WebApi', 'Payments', { app: 'webapi' }, { status: { phase: 'Pending' }, spec: {} }),
  obj('db', undefined, { application: 'postgres' }, { status: {}, spec: { ingressClassName: 'traefik' } }),
  obj('name:x', 'kube-system', undefined, { status: { phase: 'Running' } }),
]
const names = (list) => list.map((o) => o.metadata.name)

const POD = ['name', 'namespace', 'label', 'status']
const DEPLOY = ['name', 'namespace', 'label']
const INGRESS = ['name', 'namespace', 'class']

describe('search rules', () => {
  it.each([
    ['empty text passes all in order', POD, '', ['web-1', 'WebApi', 'db', 'name:x']],
    ['name prefix, any case', POD, 'Name:Web', ['web-1', 'WebApi']],
    ['name prefix term is trimmed', POD, 'name:  web  ', ['web-1', 'WebApi']],
    ['bare prefix is searched as a whole name', POD, 'name:', ['name:x']],
    ['prefix followed by blanks passes everything', POD, 'name:   ', ['web-1', 'WebApi', 'db', 'name:x']],
    ['namespace prefix, missing namespace is empty', POD, 'namespace:pay', ['WebApi']],
    ['namespace prefix blank term keeps objects without namespace', DEPLOY, 'namespace: ', ['web-1', 'WebApi', 'db', 'name:x']],
    ['label key=value: exact key, value contains', POD, 'label:app=web', ['web-1', 'WebApi']],
    ['label key=value trimmed and case-folded', POD, 'label: APP = WEBA ', ['WebApi']],
    ['label without = searches keys only', POD, 'label:app', ['web-1', 'WebApi', 'db']],
    ['label value is not searched without =', POD, 'label:postgres', []],
    ['label with empty key passes none', POD, 'label:=web', []],
    ['label: text after a second = is ignored', POD, 'label:app=web=zzz', ['web-1', 'WebApi']],
    ['status prefix in pod table', POD, 'status:run', ['web-1', 'name:x']],
    ['status prefix elsewhere is a name search', DEPLOY, 'status:run', []],
    ['class prefix in ingress table', INGRESS, 'class:NGI', ['web-1']],
    ['class prefix skips objects without class', INGRESS, 'class: ', ['web-1', 'db']],
    ['label prefix not offered by ingress table', INGRESS, 'label:app', []],
    ['plain text is an untrimmed name search', POD, 'web ', []],
    ['plain text, any case', POD, 'WEB', ['web-1', 'WebApi']],
    ['prefix only counts at the start', POD, ' name:web', []],
  ])('%s', (_title, prefixes, text, expected) => {
    expect(names(filterObjects(LIST, text, prefixes))).toEqual(expected)
  })

  it('an empty search returns the list itself, not a copy', () => {
    expect(filterObjects(LIST, '', POD)).toBe(LIST)
  })
})
