import { describe, expect, it } from "vitest";

import type { Sql } from "../records/db";
import { ProjectRecords, TasksNotRemoved, type Project } from "../records/projects";
import { memoryStorage, setBrowserStorage } from "../records/storage";
import { CANNOT_REMOVE, ProjectList } from "../workspace/projects";

function listWith(projects: Project[], removeFails: string | null = null) {
  setBrowserStorage(memoryStorage());
  const writes: Project[] = [];
  const removed: string[] = [];
  const records = {
    write: async (p: Project) => void writes.push(p),
    remove: async (id: string, keepTasks = false) => {
      if (removeFails && !keepTasks) throw new Error(removeFails);
      removed.push(keepTasks ? `${id} (tasks kept)` : id);
    },
    load: async () => ({ projects, fromDatabase: true }),
    adoptCalendarEvents: async () => undefined,
  } as unknown as ProjectRecords;
  let n = 0;
  const list = new ProjectList({ records, home: async () => "/home/u", uuid: () => `new-${++n}`, now: () => 1, recordFailure: () => undefined });
  return { list, writes, removed };
}

const p = (id: string, rootPath = `/w/${id}`): Project => ({ id, name: id, rootPath, createdAt: 1 });

describe("project list", () => {
  it("renames trimmed and cut to 40; an empty name changes nothing", async () => {
    const { list, writes } = listWith([p("a")]);
    await list.load(null);
    list.rename("a", "   ");
    expect(writes).toHaveLength(0);
    list.rename("a", `  ${"x".repeat(50)}  `);
    expect(list.current.projects[0].name).toBe("x".repeat(40));
    expect(writes.at(-1)!.name).toBe("x".repeat(40));
  });

  it("a stone clears the colour, the default cut is no cut, reset clears all three", async () => {
    const { list } = listWith([{ ...p("a"), color: "teal" }]);
    await list.load(null);
    list.setBackdrop("a", "preset:ruby");
    expect(list.current.projects[0]).toMatchObject({ background: "preset:ruby" });
    expect(list.current.projects[0].color).toBeUndefined();
    list.setCut("a", "pear");
    list.setCut("a", "oval");
    expect(list.current.projects[0].cut).toBeUndefined();
    list.setCut("a", "pear");
    list.setColor("a", "sky");
    list.resetAppearance("a");
    expect(list.current.projects[0]).toEqual(p("a"));
  });

  it("removal activates the first project, refuses the last one, and keeps the project when a step fails", async () => {
    const { list, removed } = listWith([p("a"), p("b")]);
    await list.load(null);
    list.activate("b");
    const closed: string[] = [];
    await list.remove("b", async (id) => void closed.push(id));
    expect(removed).toEqual(["b"]);
    expect(closed).toEqual(["b"]);
    expect(list.current).toMatchObject({ activeId: "a", projects: [p("a")] });
    await expect(list.remove("a", async () => undefined)).rejects.toThrow(CANNOT_REMOVE);

    const failing = listWith([p("a"), p("b")], "Command scheduled_tasks_delete_project not found");
    await failing.list.load(null);
    await expect(failing.list.remove("a", async () => undefined)).rejects.toThrow("scheduled_tasks_delete_project");
    expect(failing.list.current.projects.map((x) => x.id)).toEqual(["a", "b"]);
    await failing.list.remove("a", async () => undefined, true);
    expect(failing.removed).toEqual(["a (tasks kept)"]);
    expect(failing.list.current.projects.map((x) => x.id)).toEqual(["b"]);
  });

  it("a task store that cannot drop the tasks fails the removal as such and removes nothing; keeping them removes the rest", async () => {
    const executed: unknown[][] = [];
    const records = new ProjectRecords({
      db: { execute: async (sql: string, values: unknown[]) => void executed.push([sql, ...values]) } as unknown as Sql,
      storage: memoryStorage(),
      now: () => 1,
      uuid: () => "u",
      deleteScheduledTasks: async () => Promise.reject("Cannot read scheduled tasks: parse error. Repair or move /d/scheduled-tasks.json"),
    });
    const refused = await records.remove("a").catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(TasksNotRemoved);
    expect((refused as Error).message).toContain("/d/scheduled-tasks.json");
    expect(executed).toEqual([]);
    await records.remove("a", true);
    expect(executed.map((e) => e.slice(1))).toEqual([["a"], ["a"]]);
  });

  it("a chosen folder matches exactly; launch requests fall back to letter case", async () => {
    const { list } = listWith([p("a", "/w/Work/")]);
    await list.load(null);
    expect(list.findOrCreate("/w/Work", "exact").created).toBe(false);
    expect(list.findOrCreate("/w/work", "fallback").created).toBe(false);
    const made = list.findOrCreate("/w/work", "exact");
    expect(made).toMatchObject({ created: true, project: { name: "work", rootPath: "/w/work" } });
    expect(list.current.activeId).toBe(made.project.id);
  });
});
