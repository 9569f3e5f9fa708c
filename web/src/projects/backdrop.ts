// Backdrop pictures: read as data addresses, scaled so the longer side is at most 640 px and
// re-encoded as JPEG (quality 0.85), kept in memory per path. The unscaled picture is used when
// scaling fails.

import { invoke } from "../native";

const MAX_SIDE = 640;
const cache = new Map<string, Promise<string>>();

async function scaled(dataUrl: string): Promise<string> {
  try {
    const image = new Image();
    image.src = dataUrl;
    await image.decode();
    const ratio = Math.min(1, MAX_SIDE / Math.max(image.naturalWidth, image.naturalHeight));
    const canvas = document.createElement("canvas");
    canvas.width = Math.max(1, Math.round(image.naturalWidth * ratio));
    canvas.height = Math.max(1, Math.round(image.naturalHeight * ratio));
    canvas.getContext("2d")!.drawImage(image, 0, 0, canvas.width, canvas.height);
    return canvas.toDataURL("image/jpeg", 0.85);
  } catch {
    return dataUrl;
  }
}

export function backdropPicture(path: string): Promise<string> {
  let picture = cache.get(path);
  if (!picture) {
    picture = invoke<string>("fs_read_file_data_url", { path }).then(scaled);
    picture.catch(() => cache.delete(path));
    cache.set(path, picture);
  }
  return picture;
}

export const forgetPicture = (path: string) => void cache.delete(path);
