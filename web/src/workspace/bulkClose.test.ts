import { describe, expect, it } from "vitest";

import { bulkCloseTexts } from "./bulkClose";

describe("bulk close texts", () => {
  it.each([
    [1, "Web", true, "Close other terminals?", "Close 1 terminal in Web?", "Close 1 terminal"],
    [3, null, false, "Close all terminals?", "Close 3 terminals in this project?", "Close 3 terminals"],
  ])("%i terminal(s) of %s", (n, project, others, title, start, button) => {
    const texts = bulkCloseTexts(n, project, others);
    expect(texts.title).toBe(title);
    expect(texts.text).toBe(`${start} Running processes and agents will be stopped, including detached terminals. Open files will stay open.`);
    expect(texts.button).toBe(button);
  });
});
