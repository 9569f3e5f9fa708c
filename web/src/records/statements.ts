// Every statement the page runs against the UI database, quoted exactly; values are bound to "?".

export const SELECT_PROJECTS =
  "SELECT id, name, root_path, color, background, gem_cut, created_at FROM projects ORDER BY created_at ASC, rowid ASC";
export const INSERT_PROJECT =
  "INSERT INTO projects (id, name, root_path, color, background, gem_cut) VALUES (?, ?, ?, ?, ?, ?)";
export const UPSERT_PROJECT =
  INSERT_PROJECT +
  "\n  ON CONFLICT(id) DO UPDATE SET name=excluded.name, root_path=excluded.root_path," +
  "\n  color=excluded.color, background=excluded.background, gem_cut=excluded.gem_cut";
export const DELETE_PROJECT = "DELETE FROM projects WHERE id = ?";

export const SELECT_STATE = "SELECT value, updated_at FROM terminal_state WHERE key = ?";
export function upsertState(entries: number): string {
  return (
    "INSERT INTO terminal_state (key,value,updated_at) VALUES " +
    Array.from({ length: entries }, () => "(?,?,?)").join(",") +
    "\n        ON CONFLICT(key) DO UPDATE SET value=excluded.value, updated_at=excluded.updated_at"
  );
}
export const DELETE_NULL_STATE = "DELETE FROM terminal_state WHERE value IS NULL";
export const DELETE_ALL_SCROLLBACK = "DELETE FROM terminal_state WHERE key LIKE 'fernwick-scrollback:%'";
export const DELETE_OLD_SCROLLBACK =
  "DELETE FROM terminal_state WHERE key LIKE 'fernwick-scrollback:%' AND updated_at < ?";

export const ADOPT_CALENDAR_EVENTS = "UPDATE calendar_events SET project_id = ? WHERE project_id IS NULL";
export const DELETE_PROJECT_EVENTS = "DELETE FROM calendar_events WHERE project_id = ?";

export const SELECT_MONTH_EVENTS =
  "SELECT id, title, date, end_date, start_time, end_time, color, description FROM calendar_events WHERE project_id IS ? AND date <= ? AND COALESCE(end_date, date) >= ? ORDER BY date ASC, start_time ASC";
export const INSERT_EVENT =
  "INSERT INTO calendar_events (id, title, date, end_date, start_time, end_time, color, description, project_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
export const SELECT_EVENT =
  "SELECT id, title, date, end_date, start_time, end_time, color, description FROM calendar_events WHERE id = ?";
export const UPDATE_EVENT =
  "UPDATE calendar_events SET title = ?, date = ?, end_date = ?, start_time = ?, end_time = ?, color = ?, description = ?, updated_at = datetime('now') WHERE id = ?";
export const DELETE_EVENT = "DELETE FROM calendar_events WHERE id = ?";
