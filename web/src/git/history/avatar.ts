// Author pictures. A GitHub no-reply address gives the account's picture (by user id when the
// address carries it, else by user name); any other address gives the Gravatar picture keyed by
// the SHA-256 of the address, with no default picture so a missing one fails and the caller
// shows the author's first letter instead.

export const AVATAR_SIZE = 64;

export type AvatarKey = { kind: "github-id"; id: string } | { kind: "github-user"; name: string } | { kind: "gravatar"; address: string };

const NO_REPLY = /^(?:(\d+)\+)?([a-z0-9]+(?:-[a-z0-9]+)*)@users\.noreply\.github\.com$/;

export function normalAddress(email: string): string | null {
  const address = email.trim().toLowerCase();
  const at = address.indexOf("@");
  if (/\s/.test(address) || at <= 0 || at !== address.lastIndexOf("@")) return null;
  const domain = address.slice(at + 1);
  return domain.includes(".") ? address : null;
}

export function avatarKey(email: string): AvatarKey | null {
  const address = normalAddress(email);
  if (!address) return null;
  const noReply = NO_REPLY.exec(address);
  if (noReply) return noReply[1] ? { kind: "github-id", id: noReply[1] } : { kind: "github-user", name: noReply[2] };
  return { kind: "gravatar", address };
}

async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}

export async function avatarUrl(email: string): Promise<string | null> {
  const key = avatarKey(email);
  if (!key) return null;
  switch (key.kind) {
    case "github-id":
      return `https://avatars.githubusercontent.com/u/${key.id}?s=${AVATAR_SIZE}&v=4`;
    case "github-user":
      return `https://github.com/${encodeURIComponent(key.name)}.png?size=${AVATAR_SIZE}`;
    case "gravatar":
      return `https://gravatar.com/avatar/${await sha256Hex(key.address)}?s=${AVATAR_SIZE}&d=404`;
  }
}
