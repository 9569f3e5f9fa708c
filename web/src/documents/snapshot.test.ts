import { afterEach, describe, expect, it } from "vitest";

import { installFake } from "../native/fake";
import { BUILTIN_PROVIDERS } from "./providers";
import { NOT_KEPT, readSnapshot, TICKET_GONE, tooLargeText, type SnapshotSource } from "./snapshot";

const csv = { ...BUILTIN_PROVIDERS[1], maxBytes: 8 };
const bytes = (text: string) => new TextEncoder().encode(text).buffer;
let restore = () => {};
afterEach(() => restore());

describe("reading a pane's snapshot", () => {
  const base: SnapshotSource = { title: "t.csv", extension: "csv" };
  const cases: [string, SnapshotSource, boolean, string | { text: string; name: string }][] = [
    ["the ticket first", { ...base, documentTicket: "tk", fullPath: "/w/t.csv" }, true, { text: "ticket", name: "t.csv" }],
    ["a reload skips the ticket for the disk", { ...base, documentTicket: "tk", fullPath: "/w/t.csv" }, false, { text: "disk", name: "t.csv" }],
    ["a ticket no longer there", { ...base, documentTicket: "gone" }, true, TICKET_GONE],
    ["a data URL", { ...base, binarySrc: "data:text/csv;base64,YSxi" }, true, { text: "a,b", name: "t.csv" }],
    ["a URI-encoded data URL", { ...base, binarySrc: "data:text/csv,a%2Cb" }, true, { text: "a,b", name: "t.csv" }],
    ["not a data URL", { ...base, binarySrc: "blob:x" }, true, "The supplied document is not a data URL."],
    ["a data URL over the limit", { ...base, binarySrc: "data:text/csv;base64," + "A".repeat(40) }, true, tooLargeText(8)],
    ["nothing kept", base, true, NOT_KEPT],
    ["the disk's refusal as it is", { ...base, fullPath: "/w/missing.csv" }, true, "File not found."],
  ];
  it.each(cases)("%s", async (_n, source, useTicket, expected) => {
    restore = installFake({
      document_ticket_read: (a: any) => (a.ticket === "tk" ? bytes("ticket") : Promise.reject("gone")),
      document_read_snapshot: (a: any) => (a.path === "/w/t.csv" && a.maxBytes === 8 ? bytes("disk") : Promise.reject("File not found.")),
    }).restore;
    const result = await readSnapshot(source, csv, useTicket).then(
      (s) => ({ text: new TextDecoder().decode(s.bytes), name: s.name, version: s.version, mimeType: s.mimeType }),
      (e: Error) => e.message,
    );
    if (typeof expected === "string") expect(result).toBe(expected);
    else expect(result).toMatchObject({ ...expected, mimeType: "text/csv" });
  });

  it("versions the bytes by SHA-256", async () => {
    restore = installFake({ document_read_snapshot: () => bytes("abc") }).restore;
    const s = await readSnapshot({ title: "x.csv", extension: "csv", fullPath: "/w/x.csv" }, csv, true);
    expect(s.version).toBe("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    expect(tooLargeText(25 * 1024 * 1024 + 1)).toBe("The document is too large to open (26 MiB maximum).");
  });
});
