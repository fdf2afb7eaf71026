const HOUR_MS = 3600 * 1000

// Age from whole hours elapsed: "5h" under a day, "3d4h" from a day on.
export function formatAge(creationTimestamp, now = Date.now()) {
  const created = Date.parse(creationTimestamp)
  if (Number.isNaN(created)) return ''
  const hours = Math.max(0, Math.floor((now - created) / HOUR_MS))
  if (hours < 24) return hours + 'h'
  return Math.floor(hours / 24) + 'd' + (hours % 24) + 'h'
}
