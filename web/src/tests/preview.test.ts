import { afterEach, describe, expect, it } from "vitest";

import { installFake } from "../native/fake";
import { invoke } from "../native";
import { clipToWindow, NOT_VISIBLE, PreviewCalls, type Placement } from "./previewCalls";

const at = (x: number, visible = true): Placement => ({ visible, bounds: { x, y: 10, width: 300, height: 200 } });

describe("PreviewCalls", () => {
  let fake: ReturnType<typeof installFake>;
  afterEach(() => fake.restore());

  function setup(fail: Record<string, string> = {}) {
    let release!: () => void;
    const listening = new Promise<void>((resolve) => (release = resolve));
    const order: string[] = [];
    fake = installFake({
      test_preview: (args) => {
        const { action } = args as { action: string };
        order.push(action);
        if (fail[action]) throw fail[action];
        return null;
      },
    });
    const errors: Array<string | null> = [];
    const calls = new PreviewCalls(listening, (args) => invoke("test_preview", { previewId: "p", ...args }), (e) => errors.push(e));
    return { calls, release, order, errors };
  }

  it("waits for its listener, opens then navigates with a layout after each, and closes last", async () => {
    const { calls, release, order } = setup();
    calls.go("http://127.0.0.1:1/", at(1));
    expect(order).toEqual([]);
    release();
    calls.go("http://127.0.0.1:1/b", at(1));
    await calls.close();
    expect(order).toEqual(["open", "layout", "navigate", "layout", "close"]);
    expect(fake.calls[0].args).toEqual({ previewId: "p", action: "open", url: "http://127.0.0.1:1/", visible: true, bounds: { x: 1, y: 10, width: 300, height: 200 } });
  });

  it("sends a layout only on a change, and only the newest while one runs", async () => {
    const { calls, release, order } = setup();
    release();
    calls.go("http://a.test/", at(1));
    calls.layout(at(1));
    calls.layout(at(2));
    calls.layout(at(3));
    calls.layout(at(4, false)); // a menu over the surface hides the native view
    await new Promise((r) => setTimeout(r, 0));
    await calls.close();
    calls.layout(at(5));
    expect(order).toEqual(["open", "layout", "layout", "layout", "close"]);
    expect(fake.calls.slice(2, 4).map((c) => (c.args as { bounds: { x: number }; visible: boolean }).bounds.x)).toEqual([2, 4]);
    expect((fake.calls[3].args as { visible: boolean }).visible).toBe(false);
  });

  it("drops a waiting measurement when a newer one equals the layout that runs", async () => {
    const { calls, release, order } = setup();
    release();
    calls.go("http://a.test/", at(1));
    calls.layout(at(2));
    calls.layout(at(2, false)); // a menu opens while the layout runs…
    calls.layout(at(2)); // …and closes again before it ends
    await new Promise((r) => setTimeout(r, 0));
    await calls.close();
    expect(order).toEqual(["open", "layout", "layout", "close"]);
    expect((fake.calls[2].args as { visible: boolean }).visible).toBe(true);
  });

  it("refuses a first page on a hidden surface and shows failures until a call succeeds", async () => {
    const { calls, release, order, errors } = setup({ open: "Invalid browser bounds" });
    release();
    calls.go("http://a.test/", at(1, false));
    expect(errors).toEqual([NOT_VISIBLE]);
    calls.go("http://a.test/", at(1));
    await calls.close();
    expect(order).toEqual(["open", "layout", "close"]);
    expect(errors).toContain("Invalid browser bounds");
    expect(calls.hasOpened).toBe(false); // the next Go opens again
  });

  it("clips bounds to the window, at least 1 × 1", () => {
    expect(clipToWindow({ left: -10, top: 20, right: 500, bottom: 900 }, 400, 600)).toEqual({ x: 0, y: 20, width: 400, height: 580 });
    expect(clipToWindow({ left: 450, top: 700, right: 500, bottom: 800 }, 400, 600)).toEqual({ x: 399, y: 599, width: 1, height: 1 });
  });
});
