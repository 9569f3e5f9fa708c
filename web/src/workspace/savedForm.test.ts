import { describe, expect, it } from "vitest";

import table from "../../../tests/fixtures/saved-workspaces.json";
import { parseSavedForm, readSavedForm } from "./savedForm";

// The same table is read by the native start check's test: a value one side takes and the other
// refuses would be emptied by the page or mended away by the start.
describe("the stored workspaces the page takes", () => {
  // A case gives the stored text, or a value stored as its JSON.
  const cases = (table.cases as Array<{ case: string; text?: string; value?: unknown; refusal: string | null }>).map(
    (c) => [c.case, c.text ?? JSON.stringify(c.value), c.refusal] as const,
  );
  it.each(cases)("%s", (_name, text, refusal) => {
    const reading = readSavedForm(text);
    expect("refusal" in reading ? reading.refusal : null).toBe(refusal);
    expect(parseSavedForm(text) === null).toBe(refusal !== null);
  });
});
