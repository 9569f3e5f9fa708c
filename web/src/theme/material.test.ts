import { describe, expect, it, vi } from "vitest";

import { DEFAULT_TRANSPARENCY } from "./appearance";
import { materialQueue } from "./material";

const on = { ...DEFAULT_TRANSPARENCY, enabled: true };

// Requests that answer when the test says so.
function shell() {
  const sent: unknown[] = [];
  const pending: Array<{ ok: () => void; fail: () => void }> = [];
  const send = (effects: unknown) =>
    new Promise<void>((ok, fail) => {
      sent.push(effects);
      pending.push({ ok, fail: () => fail(new Error("unsupported")) });
    });
  const settle = async (how: "ok" | "fail") => {
    pending.shift()![how]();
    await new Promise((r) => setTimeout(r, 0));
  };
  return { sent, pending, send, settle };
}

describe("window material", () => {
  it("sends one request at a time, only for a changed material or darkness", async () => {
    const s = shell();
    const apply = materialQueue(s.send);
    apply(DEFAULT_TRANSPARENCY, true); // off from the start: nothing to clear
    expect(s.sent).toEqual([]);
    apply(on, true);
    apply({ ...on, material: "mica" }, true); // waits for the first request
    apply({ ...on, material: "mica" }, false);
    expect(s.sent).toEqual([null]);
    await s.settle("ok");
    expect(s.sent).toEqual([null, { effects: ["acrylic", "hudWindow"], color: [0, 0, 0, 255] }]);
    await s.settle("ok");
    // The latest state follows as one more request.
    expect(s.sent.slice(2)).toEqual([null]);
    await s.settle("ok");
    expect(s.sent.slice(3)).toEqual([{ effects: ["micaLight", "underWindowBackground"] }]);
    await s.settle("ok");
    apply({ ...on, material: "mica", overall: 50 }, false);
    expect(s.sent).toHaveLength(4);
  });

  it("reports a failure and tries again at the next application", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const s = shell();
    const apply = materialQueue(s.send);
    apply({ ...on, material: "clear" }, true);
    await s.settle("fail");
    expect(warn).toHaveBeenCalledWith("[transparency] window material unavailable");
    expect(s.pending).toHaveLength(0);
    apply({ ...on, material: "clear" }, true);
    expect(s.sent).toEqual([null, null]);
    await s.settle("ok");
    expect(s.sent).toEqual([null, null]); // clear sets nothing after clearing
    warn.mockRestore();
  });
});
