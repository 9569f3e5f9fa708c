// Calendar days are the user's local days, written YYYY-MM-DD. A day is never read from a Date's
// UTC fields nor parsed from a date-only ISO text (JavaScript takes that as UTC midnight, which is
// the day before west of Greenwich): either gives the neighbouring day in some time zones. No DOM.

const pad = (n: number) => String(n).padStart(2, "0");

export function isoDate(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

// The local start of a YYYY-MM-DD day, or null when the text is no such day.
export function dateOfIso(iso: string): Date | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(iso);
  if (!match) return null;
  const [y, m, d] = match.slice(1).map(Number);
  const date = new Date(y, m - 1, d);
  return date.getFullYear() === y && date.getMonth() === m - 1 && date.getDate() === d ? date : null;
}
