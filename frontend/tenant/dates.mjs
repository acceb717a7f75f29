// Local calendar dates and clock times as the tenant logs write them.

const pad2 = (n) => String(n).padStart(2, '0');

export function local_date_text(moment) {
  return `${moment.getFullYear()}-${pad2(moment.getMonth() + 1)}-${pad2(moment.getDate())}`;
}

export function local_time_text(moment) {
  return `${pad2(moment.getHours())}:${pad2(moment.getMinutes())}:${pad2(moment.getSeconds())}`;
}

// True for a real calendar date written YYYY-MM-DD.
export function is_date_text(text) {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text ?? ''));
  if (!match) return false;
  const [year, month, day] = match.slice(1).map(Number);
  const date = new Date(Date.UTC(year, month - 1, day));
  return date.getUTCFullYear() === year && date.getUTCMonth() === month - 1 && date.getUTCDate() === day;
}

// The date `days` days from the given YYYY-MM-DD (negative: before).
export function date_shift(text, days) {
  const [year, month, day] = text.split('-').map(Number);
  const date = new Date(Date.UTC(year, month - 1, day + days));
  return `${date.getUTCFullYear()}-${pad2(date.getUTCMonth() + 1)}-${pad2(date.getUTCDate())}`;
}

// Minutes after midnight of an HH:MM text (00-23, 00-59), else null.
export function clock_minutes(text) {
  const match = /^(\d{2}):(\d{2})$/.exec(String(text ?? ''));
  if (!match) return null;
  const [hours, minutes] = [Number(match[1]), Number(match[2])];
  return hours <= 23 && minutes <= 59 ? hours * 60 + minutes : null;
}
