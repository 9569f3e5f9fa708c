// The sidebar's Files module: its header's "Search in files" switches between the file tree and
// search mode; a new project folder leaves search mode.

import { useEffect, useState } from "preact/hooks";

import { SearchPanel } from "./SearchPanel";

export function FilesModule({ root }: { root: string }) {
  const [searching, setSearching] = useState(false);
  useEffect(() => setSearching(false), [root]);
  return (
    <div class="module-host files-module" data-module="files" aria-label="Files">
      <div class="files-header">
        <button type="button" class="files-search-button" title="Search in files" aria-label="Search in files" aria-pressed={searching} onClick={() => setSearching(!searching)}>
          ⌕
        </button>
      </div>
      {/* The file tree mounts here while search mode is off. */}
      {searching && <SearchPanel onLeave={() => setSearching(false)} />}
    </div>
  );
}
