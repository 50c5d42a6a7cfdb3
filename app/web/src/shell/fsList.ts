import { command } from "./commands";

// Folder listing and file facts through the app's fs module.

export interface DirEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
}

export async function readDir(path: string): Promise<DirEntry[]> {
  return (await command("plugin:fs|read_dir", { path })) as unknown as DirEntry[];
}

export async function statPath(path: string): Promise<{ mtimeMs: number | null }> {
  return command("plugin:fs|stat", { path });
}
