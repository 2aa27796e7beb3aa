import { expect, test } from "./support/reelkit";
import { convertOnce, cutOnce, watchTheOutside, withClips } from "./support/analytics";

withClips();

test("a build without a key sends nothing anywhere while jobs are tracked", async ({
  page,
  reelkit,
  ipc,
}) => {
  test.setTimeout(180_000);
  const watch = watchTheOutside(page);
  await convertOnce(page, reelkit, ipc);
  await cutOnce(page, reelkit, ipc);
  // Longer than the client's flush interval.
  await page.waitForTimeout(3000);
  expect(watch.outside).toEqual([]);
  expect(watch.refused).toEqual([]);
});
