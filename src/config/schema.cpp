// The JSON Schema written beside the settings file so that editors can check it. Its bytes are
// compared with the file on disk at every start; change them only together with the readers.

#include "config/config.hpp"

namespace config {

namespace {

// The raw string keeps its backslashes, so an escaped quote reaches the file as a JSON escape, and
// the text starts at the brace with no blank line before it. Sections such as shells and terminal
// refuse unknown keys, so a new setting there must be added here too or editors will flag it; the
// top level and the launchProfiles entries accept extra keys. The scrollback limits are inclusive:
// 100 passes, 99 does not. An application id has 1 to 64 characters and cannot start with a
// hyphen. A launch profile must state its shell, even if it is null.
constexpr std::string_view SCHEMA = R"json({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "title": "Quillmark settings",
  "description": "quillmark.json: adds to, hides or changes what Quillmark detects. Permissions are granted only in Quillmark's dialogs, never here.",
  "type": "object",
  "properties": {
    "$schema": { "type": "string" },
    "shells": {
      "type": "object",
      "description": "Shells in the + menu.",
      "additionalProperties": false,
      "properties": {
        "default": {
          "description": "The shell new terminals use: a detected shell's name (\"Git Bash\") or a full shell.",
          "oneOf": [{ "type": "string" }, { "$ref": "#/definitions/shell" }, { "type": "null" }]
        },
        "hide": {
          "type": "array",
          "description": "Detected shells to leave out of the menu, by name.",
          "items": { "type": "string" }
        },
        "add": {
          "type": "array",
          "description": "Extra shells.",
          "items": { "$ref": "#/definitions/shell" }
        }
      }
    },
    "agentClis": {
      "type": "object",
      "description": "Agent CLIs in the + menu.",
      "additionalProperties": false,
      "properties": {
        "hide": {
          "type": "array",
          "description": "Detected CLIs to leave out, by name or id (\"Amp\", \"amp\").",
          "items": { "type": "string" }
        },
        "add": {
          "type": "array",
          "description": "Extra agent CLIs.",
          "items": {
            "type": "object",
            "additionalProperties": false,
            "required": ["name", "program"],
            "properties": {
              "id": { "type": "string" },
              "name": { "type": "string" },
              "program": { "type": "string", "description": "Executable or command." },
              "args": { "type": "array", "items": { "type": "string" } }
            }
          }
        }
      }
    },
    "applications": {
      "type": "object",
      "description": "Installed applications agents can script and show in panes.",
      "additionalProperties": false,
      "properties": {
        "hide": {
          "type": "array",
          "description": "Detected applications to leave out, by id (\"onenote\").",
          "items": { "type": "string" }
        },
        "add": {
          "type": "array",
          "description": "Applications that are not detected automatically.",
          "items": {
            "type": "object",
            "additionalProperties": false,
            "required": ["id", "name", "progId", "executable"],
            "properties": {
              "id": { "type": "string", "pattern": "^[a-z0-9][a-z0-9-]{0,63}$" },
              "name": { "type": "string" },
              "progId": { "type": "string", "description": "Windows COM automation ProgID, e.g. \"Photoshop.Application\"." },
              "executable": { "type": "string", "description": "Full path of the program." }
            }
          }
        }
      }
    },
    "launchProfiles": {
      "type": "array",
      "description": "Programs started in a terminal from the + menu.",
      "items": {
        "type": "object",
        "required": ["id", "name", "program", "args", "shell"],
        "properties": {
          "id": { "type": "string" },
          "name": { "type": "string" },
          "program": { "type": "string" },
          "args": { "type": "array", "items": { "type": "string" } },
          "shell": {
            "oneOf": [
              { "type": "null" },
              {
                "type": "object",
                "required": ["path", "args"],
                "properties": {
                  "path": { "type": "string" },
                  "args": { "type": "array", "items": { "type": "string" } }
                }
              }
            ]
          }
        }
      }
    },
    "app": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "keepRunning": {
          "type": "boolean",
          "description": "Closing the window while a terminal runs an agent or program minimizes Quillmark instead; false closes them with the window. Default true."
        }
      }
    },
    "terminal": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "clipboard": { "enum": ["windows", "ctrl-shift"] },
        "scrollback": { "type": "integer", "minimum": 100, "maximum": 100000 }
      }
    },
    "documents": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "openWith": {
          "type": "object",
          "description": "Editor per file extension, e.g. { \"xlsx\": \"app.quillmark.spreadsheet\" }.",
          "additionalProperties": { "type": "string" }
        }
      }
    }
  },
  "definitions": {
    "shell": {
      "type": "object",
      "additionalProperties": false,
      "required": ["name", "path"],
      "properties": {
        "name": { "type": "string" },
        "path": { "type": "string", "description": "Executable." },
        "args": { "type": "array", "items": { "type": "string" } },
        "env": { "type": "object", "additionalProperties": { "type": "string" } }
      }
    }
  }
}
)json";

}  // namespace

// The view points into static storage, so it stays valid for the whole run and needs no copy to
// outlive the call. Its length includes the line feed after the last brace, so changing a blank or
// that final line feed already makes a different text. parse() does not consult this schema: it
// accepts any JSON object, so a scrollback of 50 gets through parse() although the schema rejects
// it. Passing parse() therefore says nothing about ranges, required keys or unknown keys.
std::string_view schema_text() { return SCHEMA; }

}  // namespace config
