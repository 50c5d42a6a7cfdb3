import { shell } from "./bridge";

// Folder listing and file facts through the app's fs module.

export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
}

export function readDir(path: string): Promise<DirEntry[]> {
  return shell().invoke<DirEntry[]>("plugin:fs|read_dir", { path });
}

export function statPath(path: string): Promise<{ mtimeMs: number | null }> {
  return shell().invoke<{ mtimeMs: number | null }>("plugin:fs|stat", { path });
}
