import { expect, test } from "./support/reelkit";
import { convertOnce, watchTheOutside, withShortClip } from "./support/analytics";

withShortClip();

test("a build without a key sends nothing anywhere while jobs are tracked", async ({
  page,
  reelkit,
  ipc,
}) => {
  const watch = watchTheOutside(page);
  await convertOnce(page, reelkit, ipc);
  // Longer than the client's flush interval.
  await page.waitForTimeout(3000);
  expect(watch.outside).toEqual([]);
  expect(watch.refused).toEqual([]);
});
