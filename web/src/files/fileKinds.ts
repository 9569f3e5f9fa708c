// What a file opens as: a picture, a document, a placeholder for binary content, or text. Kept
// free of the workspace so the workspace's restore can follow the same rule.

import { readTextFile, type DiskText } from "./textFile";

export const IMAGE_EXTENSIONS = new Set("png jpg jpeg gif svg webp bmp ico avif".split(" "));

const BINARY_EXTENSIONS = new Set(
  ("png jpg jpeg gif bmp webp ico avif svg mp3 wav ogg flac aac mp4 avi mkv mov webm zip tar gz bz2 7z rar " +
    "exe dll so dylib pdf doc docx xls xlsx ppt pptx woff woff2 ttf otf eot sqlite db").split(" "),
);

export const isImageExtension = (extension: string) => IMAGE_EXTENSIONS.has(extension);
export const isBinaryExtension = (extension: string) => BINARY_EXTENSIONS.has(extension);

export const binaryPlaceholder = (name: string) => `[Binary file: ${name}]`;

export { hasDocumentViewer as servedByProvider } from "./drops";

// The pseudo-files of the git views: never saved.
export const PSEUDO_EXTENSIONS = new Set(["diff", "git-graph", "git-commit"]);

export interface TextRead extends DiskText {
  // set when the content stands in for the file (never saved over it)
  placeholder?: true;
}

// Step 4 of opening: binary extensions are not read; everything else is read as text.
export async function readAsText(name: string, extension: string, fullPath: string): Promise<TextRead> {
  if (isBinaryExtension(extension)) return { content: binaryPlaceholder(name), placeholder: true };
  return readTextFile(fullPath);
}
