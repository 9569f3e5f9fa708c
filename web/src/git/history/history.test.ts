import { describe, expect, it } from "vitest";

import { commitTabContent, graphTabContent } from "../gitTabs";
import { authorLetter } from "../historyRow";
import { avatarKey, avatarUrl } from "./avatar";
import { fileTree, isGithubCommitUrl, type CommitFile } from "./commitRules";

describe("avatars", () => {
  it.each([
    ["12345+octo-cat@users.noreply.github.com", { kind: "github-id", id: "12345" }],
    ["  Octo-Cat@Users.NoReply.GitHub.com ", { kind: "github-user", name: "octo-cat" }],
    ["octo--cat@users.noreply.github.com", { kind: "gravatar", address: "octo--cat@users.noreply.github.com" }],
    ["-octo@users.noreply.github.com", { kind: "gravatar", address: "-octo@users.noreply.github.com" }],
    [" Ada@Example.ORG", { kind: "gravatar", address: "ada@example.org" }],
    ["ada@localhost", null],
    ["ada lovelace@example.org", null],
    ["a@b@example.org", null],
    ["@example.org", null],
    ["", null],
  ])("%j", (email, key) => expect(avatarKey(email)).toEqual(key));

  it("asks for the pictures at size 64, Gravatar's by the SHA-256 of the address with no default", async () => {
    const sha = "cfe00dde46ef942601ffafb9e2825e802858b460e586b8305b344c1eb826357d"; // sha256sum of "ada@example.org"
    expect(await avatarUrl("Ada@Example.org ")).toBe(`https://gravatar.com/avatar/${sha}?s=64&d=404`);
    expect(await avatarUrl("42+octo@users.noreply.github.com")).toContain("/u/42?s=64");
    expect(await avatarUrl("octo@users.noreply.github.com")).toBe("https://github.com/octo.png?size=64");
    expect(await avatarUrl("nobody")).toBeNull();
  });

  it.each([
    ["ada", "A"],
    ["  émile", "É"],
    ["", "?"],
  ])("the letter of %j is %s", (name, letter) => expect(authorLetter(name)).toBe(letter));
});

describe("commit details", () => {
  const hash40 = "a".repeat(40);
  it.each([
    [`https://github.com/owner/repo/commit/${hash40}`, true],
    [`https://github.com/owner/repo/commit/${"0123456789abcdef".repeat(4)}`, true],
    [`https://github.com/owner/repo/commit/${"a".repeat(39)}`, false],
    [`https://github.com/owner/repo/commit/${"a".repeat(65)}`, false],
    [`https://github.com/owner/repo/commit/${"g".repeat(40)}`, false],
    [`http://github.com/owner/repo/commit/${hash40}`, false],
    [`https://github.com.evil.example/owner/repo/commit/${hash40}`, false],
    [`https://user:pw@github.com/owner/repo/commit/${hash40}`, false],
    [`https://github.com/owner/commit/${hash40}`, false],
    [`https://github.com/owner/repo/tree/${hash40}`, false],
    [`javascript:alert(1)//github.com/owner/repo/commit/${hash40}`, false],
    [null, false],
  ])("%s is a GitHub commit page: %s", (address, ok) => expect(isGithubCommitUrl(address)).toBe(ok));

  it("nests files under their folders, folders first", () => {
    const file = (path: string): CommitFile => ({ path, oldPath: null, status: "M", added: 1, removed: 0 });
    const tree = fileTree([file("z.txt"), file("src/b.ts"), file("src/a/x.ts"), file("a.txt")]);
    expect(tree.map((e) => `${" ".repeat(e.depth)}${e.name}`)).toEqual(["src", " a", "  x.ts", " b.ts", "a.txt", "z.txt"]);
  });

  it.each([
    ['{"root":"/r","hash":"abc1234"}', { root: "/r", hash: "abc1234" }],
    ['{"root":"/r","hash":"abc1234","file":"a.txt"}', { root: "/r", hash: "abc1234", file: "a.txt" }],
    ['{"root":"/r","hash":"--all"}', null],
    ['{"root":"","hash":"abc1234"}', null],
    ["not json", null],
    ["null", null],
  ])("commit tab content %s", (text, content) => expect(commitTabContent(text)).toEqual(content));

  it.each([
    ['{"root":"/r"}', { root: "/r" }],
    ['{"root":7}', null],
    ["", null],
  ])("graph tab content %j", (text, content) => expect(graphTabContent(text)).toEqual(content));
});
