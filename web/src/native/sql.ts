// The SQL facility: the one page database "sqlite:fernwick.db" in the application configuration
// folder, with bound values.

import { invoke } from "./ipc";

export const PAGE_DATABASE = "sqlite:fernwick.db";

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId?: number;
}

export class Database {
  private constructor(readonly path: string) {}

  static async load(path: string = PAGE_DATABASE): Promise<Database> {
    const loaded = await invoke<string>("plugin:sql|load", { db: path });
    return new Database(loaded ?? path);
  }

  select<T>(query: string, values: unknown[] = []): Promise<T[]> {
    return invoke<T[]>("plugin:sql|select", { db: this.path, query, values });
  }

  async execute(query: string, values: unknown[] = []): Promise<ExecuteResult> {
    const [rowsAffected, lastInsertId] = await invoke<[number, number | undefined]>("plugin:sql|execute", {
      db: this.path,
      query,
      values,
    });
    return { rowsAffected, lastInsertId };
  }

  close(): Promise<boolean> {
    return invoke<boolean>("plugin:sql|close", { db: this.path });
  }
}
