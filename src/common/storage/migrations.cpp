/*
 * Holds the SQL text of the page database's schema versions and works out which recorded digests
 * should be rewritten. The texts are compile-time constants gathered in one table, which is handed
 * out as a view and also searched when digests are compared. A digest covers the exact bytes of a
 * text, so even a changed space or line end gives another one. Repair is a pure calculation: it
 * takes the recorded rows, returns the replacements and leaves writing them to the caller.
 */
#include "common/storage/migrations.hpp"

#include <array>

#include "support/encoding.hpp"

namespace migrations {
namespace {

// IF NOT EXISTS lets this version run over tables that are already there, which then keep their
// rows and columns. NOT NULL stands beside PRIMARY KEY because SQLite otherwise accepts NULL in a
// text key. The CHECK on profile limits that table to a single row, with id 1. The updated_at
// defaults act on insert only and no trigger renews them, so an UPDATE has to set the column
// itself.
constexpr std::string_view V1 = R"sql(CREATE TABLE IF NOT EXISTS calendar_events (
    id TEXT PRIMARY KEY NOT NULL,
    title TEXT NOT NULL,
    date TEXT NOT NULL,
    start_time TEXT NOT NULL,
    end_time TEXT NOT NULL,
    color TEXT NOT NULL DEFAULT '#3b82f6',
    description TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS kanban_columns (
    id TEXT PRIMARY KEY NOT NULL,
    title TEXT NOT NULL,
    color TEXT NOT NULL DEFAULT '#6366f1',
    position INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS kanban_cards (
    id TEXT PRIMARY KEY NOT NULL,
    column_id TEXT NOT NULL REFERENCES kanban_columns(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    priority TEXT NOT NULL DEFAULT 'medium',
    tags TEXT NOT NULL DEFAULT '[]',
    position INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS profile (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    name TEXT NOT NULL DEFAULT '',
    email TEXT NOT NULL DEFAULT '',
    role TEXT NOT NULL DEFAULT '',
    avatar_url TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY NOT NULL,
    value TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// The four tables after tickets point at it with ON DELETE CASCADE, so deleting a ticket removes
// its rows there too, provided foreign keys are switched on for the connection. Version 8 later
// drops employee_id and company, and version 9 drops all five tables.
constexpr std::string_view V2 = R"sql(CREATE TABLE IF NOT EXISTS tickets (
    id TEXT PRIMARY KEY NOT NULL,
    title TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    state TEXT NOT NULL DEFAULT 'new',
    risk_level TEXT NOT NULL DEFAULT 'Green',
    risk_justification TEXT NOT NULL DEFAULT '',
    employee_id TEXT NOT NULL DEFAULT '',
    company TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS ticket_state_transitions (
    id TEXT PRIMARY KEY NOT NULL,
    ticket_id TEXT NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
    from_state TEXT NOT NULL DEFAULT '',
    to_state TEXT NOT NULL,
    actor TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS agent_actions (
    id TEXT PRIMARY KEY NOT NULL,
    ticket_id TEXT NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
    description TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS evidence_packages (
    id TEXT PRIMARY KEY NOT NULL,
    ticket_id TEXT NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
    finding TEXT NOT NULL,
    author TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS collaboration_messages (
    id TEXT PRIMARY KEY NOT NULL,
    ticket_id TEXT NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
    sender TEXT NOT NULL,
    content TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
)sql";

// Refers to tickets, so it has to come after version 2. The index on ticket_id serves lookups by
// ticket and also the cascade, which would otherwise scan the whole table for each deleted ticket.
constexpr std::string_view V3 = R"sql(CREATE TABLE IF NOT EXISTS risk_transitions (
    id TEXT PRIMARY KEY NOT NULL,
    ticket_id TEXT NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
    from_level TEXT NOT NULL DEFAULT 'Green',
    to_level TEXT NOT NULL DEFAULT 'Green',
    reason TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_risk_transitions_ticket_id ON risk_transitions(ticket_id);
CREATE INDEX IF NOT EXISTS idx_risk_transitions_created_at ON risk_transitions(created_at);
)sql";

// The two JSON columns default to an empty list and an empty object, so a row inserted without
// them still holds text that parses. Nothing makes attempt_number unique within a ticket: two rows
// with the same number are accepted.
constexpr std::string_view V4 = R"sql(CREATE TABLE IF NOT EXISTS plan_mode_contexts (
    id TEXT PRIMARY KEY NOT NULL,
    ticket_id TEXT NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
    exchanges_json TEXT NOT NULL DEFAULT '[]',
    payload_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_plan_mode_contexts_ticket_id ON plan_mode_contexts(ticket_id);

CREATE TABLE IF NOT EXISTS agent_failed_attempts (
    id TEXT PRIMARY KEY NOT NULL,
    ticket_id TEXT NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
    attempt_number INTEGER NOT NULL,
    error_description TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE INDEX IF NOT EXISTS idx_failed_attempts_ticket_id ON agent_failed_attempts(ticket_id);
)sql";

// A plain ADD COLUMN: it relies on running exactly once.
constexpr std::string_view V5 = R"sql(ALTER TABLE kanban_columns ADD COLUMN scope TEXT NOT NULL DEFAULT 'personal';
CREATE INDEX IF NOT EXISTS idx_kanban_columns_scope ON kanban_columns(scope);
)sql";

// The column allows NULL and has no default, so cards that exist already read as NULL. Like
// version 5, it would fail with a duplicate column if it ran twice.
constexpr std::string_view V6 = R"sql(ALTER TABLE kanban_cards ADD COLUMN assigned_to TEXT;
)sql";

// Rebuilds the table instead of altering it, because ADD COLUMN can only append and end_date is to
// stand right after date. The order matters: the rows are copied before the old table is dropped,
// and the rename needs the old name to be free. The copy names its columns since the two layouts
// differ, and existing events get NULL for end_date and ticket_id. ticket_id carries no
// REFERENCES, so deleting a ticket leaves its events in place.
constexpr std::string_view V7 = R"sql(CREATE TABLE IF NOT EXISTS calendar_events_new (
    id TEXT PRIMARY KEY NOT NULL,
    title TEXT NOT NULL,
    date TEXT NOT NULL,
    end_date TEXT,
    start_time TEXT NOT NULL,
    end_time TEXT NOT NULL,
    color TEXT NOT NULL DEFAULT '#3b82f6',
    description TEXT NOT NULL DEFAULT '',
    ticket_id TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

INSERT INTO calendar_events_new (id, title, date, end_date, start_time, end_time, color, description, ticket_id, created_at, updated_at)
SELECT id, title, date, NULL, start_time, end_time, color, description, NULL, created_at, updated_at FROM calendar_events;

DROP TABLE calendar_events;

ALTER TABLE calendar_events_new RENAME TO calendar_events;
)sql";

// The scope index goes before its column, or the column drop (and the whole migration) fails.
constexpr std::string_view V8 = R"sql(DELETE FROM kanban_columns WHERE scope <> 'personal';
DROP INDEX IF EXISTS idx_kanban_columns_scope;
ALTER TABLE kanban_columns DROP COLUMN scope;
ALTER TABLE kanban_cards DROP COLUMN assigned_to;
ALTER TABLE tickets DROP COLUMN employee_id;
ALTER TABLE tickets DROP COLUMN company;
DROP TABLE IF EXISTS profile;
DROP TABLE IF EXISTS companies;
DROP TABLE IF EXISTS projects;
UPDATE kanban_columns SET title = 'Pending' WHERE title = 'Pendiente';
UPDATE kanban_columns SET title = 'To Do' WHERE title = 'Por Hacer';
UPDATE kanban_columns SET title = 'In Progress' WHERE title = 'En Progreso';
UPDATE kanban_columns SET title = 'Review' WHERE title = 'Revisión';
UPDATE kanban_columns SET title = 'Done' WHERE title = 'Listo';
)sql";

// Children before parents.
constexpr std::string_view V9 = R"sql(DROP TABLE IF EXISTS plan_mode_contexts;
DROP TABLE IF EXISTS agent_failed_attempts;
DROP TABLE IF EXISTS risk_transitions;
DROP TABLE IF EXISTS collaboration_messages;
DROP TABLE IF EXISTS evidence_packages;
DROP TABLE IF EXISTS agent_actions;
DROP TABLE IF EXISTS ticket_state_transitions;
DROP TABLE IF EXISTS tickets;
DROP TABLE IF EXISTS kanban_cards;
DROP TABLE IF EXISTS kanban_columns;
DELETE FROM calendar_events WHERE ticket_id IS NOT NULL;
ALTER TABLE calendar_events DROP COLUMN ticket_id;
)sql";

// Version 8 drops any earlier projects table, so this CREATE decides the columns on a database
// that went through it. project_id has no REFERENCES: existing events get NULL, and deleting a
// project neither deletes its events nor clears their project_id. The index has to follow the ADD
// COLUMN it is built on.
constexpr std::string_view V10 = R"sql(CREATE TABLE IF NOT EXISTS projects (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    root_path TEXT NOT NULL,
    color TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);

ALTER TABLE calendar_events ADD COLUMN project_id TEXT;
CREATE INDEX IF NOT EXISTS idx_calendar_events_project ON calendar_events(project_id);
)sql";

// A version of its own rather than a line in version 10, since a database that has already
// recorded version 10 does not run that text again. Existing projects get NULL.
constexpr std::string_view V11 = R"sql(ALTER TABLE projects ADD COLUMN background TEXT;
)sql";

// Also nullable, so existing projects need no value.
constexpr std::string_view V12 = R"sql(ALTER TABLE projects ADD COLUMN gem_cut TEXT;
)sql";

// SQLite's length() counts characters for text and bytes for a blob, so a key may have up to 256
// characters and a text value up to 16777216. A longer one makes the write fail instead of being
// cut. A NULL value is allowed and differs from an empty string. Unlike the earlier tables,
// updated_at is an integer without a default, so each insert must supply it.
constexpr std::string_view V13 = R"sql(CREATE TABLE IF NOT EXISTS terminal_state (
    key TEXT PRIMARY KEY NOT NULL CHECK(length(key) <= 256),
    value TEXT CHECK(value IS NULL OR length(value) <= 16777216),
    updated_at INTEGER NOT NULL
);
)sql";

// The versions must stay in ascending order, as callers receive the table as it stands. The
// array's size is written out: an entry beyond it does not compile, but a size raised without an
// entry would leave a zeroed version 0 at the end, so change both together.
constexpr std::array<Migration, 13> SOURCES = {{
    {1, "create initial tables", V1},
    {2, "create tickets tables", V2},
    {3, "create risk transitions table", V3},
    {4, "create plan mode contexts and failed attempts tables", V4},
    {5, "add scope column to kanban_columns", V5},
    {6, "add assigned_to column to kanban_cards", V6},
    {7, "add ticket_id and end_date to calendar_events", V7},
    {8, "remove multi-tenant and user schema", V8},
    {9, "remove tickets, risk, plan mode and kanban", V9},
    {10, "projects + calendar project scope", V10},
    {11, "project tile background", V11},
    {12, "project gem cut", V12},
    {13, "native terminal workspace and scrollback persistence", V13},
}};

// Scans once from left to right and never looks again at what it has inserted, so replacing "\n"
// by "\r\n" ends: "a\nb" becomes "a\r\nb". `from` must not be empty, because an empty match would
// not move the index.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    // A guess at the growth, one byte in sixteen, to save reallocations; a longer result still
    // fits, since the string grows by itself.
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size();) {
        // Near the end substr returns fewer characters than `from` has, so the comparison fails
        // and the rest is copied byte by byte.
        if (text.substr(i, from.size()) == from) {
            out.append(to);
            i += from.size();
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

}  // namespace

// The view points at a constant with static storage, so it stays valid for the whole run.
std::span<const Migration> sources() { return SOURCES; }

std::string checksum(std::string_view sql) { return digest::sha384(sql); }

// Rows that need no change or cannot be explained by line ends are left out, so an empty result
// means there is nothing to rewrite. A digest that matches neither form of the text is not
// replaced here, which keeps a really different text visible to the later check.
std::vector<std::pair<std::int64_t, std::string>> checksum_repairs(
    const std::vector<std::pair<std::int64_t, std::string>>& rows) {
    constexpr std::size_t SHA384_BYTES = 48;
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const auto& [version, stored] : rows) {
        const Migration* migration = nullptr;
        for (const auto& m : SOURCES)
            if (m.version == version) migration = &m;
        // Skips a version that is not in the table and a stored value that is not 48 bytes long,
        // such as a digest written as 96 hexadecimal digits.
        if (!migration || stored.size() != SHA384_BYTES) continue;
        // Reduces the text to line feeds first. Without this, a text already holding "\r\n" would
        // turn into "\r\r\n" in the second replacement and match no recorded digest.
        std::string normalised = replace_all(migration->sql, "\r\n", "\n");
        std::string expected = checksum(normalised);
        // The first comparison passes over rows that are already right, and only then is the CR LF
        // form built and hashed.
        if (stored != expected && stored == checksum(replace_all(normalised, "\n", "\r\n")))
            out.emplace_back(version, std::move(expected));
    }
    return out;
}

}  // namespace migrations
