// An author's picture, loaded lazily without a referrer; the first letter of the name stands in
// while there is none and when it fails. Answers are kept for the page so rows that scroll back
// into view neither hash again nor retry a picture that already failed.

import { useEffect, useState } from "preact/hooks";

import { authorLetter } from "../historyRow";
import { avatarUrl } from "./avatar";
import "./history.css";

const urls = new Map<string, Promise<string | null>>();
const failed = new Set<string>();

const urlFor = (email: string) => {
  let url = urls.get(email);
  if (!url) urls.set(email, (url = avatarUrl(email).catch(() => null)));
  return url;
};

export function Avatar({ email, author }: { email: string; author: string }) {
  const [url, setUrl] = useState<string | null>(null);
  const [, redraw] = useState(0);
  useEffect(() => {
    let live = true;
    setUrl(null);
    void urlFor(email).then((u) => live && setUrl(u));
    return () => {
      live = false;
    };
  }, [email]);
  if (!url || failed.has(url)) {
    return (
      <span class="git-avatar" aria-hidden="true">
        {authorLetter(author)}
      </span>
    );
  }
  return (
    <img
      class="git-avatar"
      src={url}
      alt=""
      loading="lazy"
      referrerpolicy="no-referrer"
      onError={() => {
        failed.add(url);
        redraw((n) => n + 1);
      }}
    />
  );
}
