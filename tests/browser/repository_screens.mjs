// Screenshots of the repository page, the restore dialog (of a source with its subfolder field,
// and of a snapshot), the re-create dialog and the setup form, in English and Italian, wide and
// narrow, light and dark, saved under screenshots/repository_pages for a person to look at.
// No console error, page error or CSP violation on the way.
import { homeWithCopies, openDialog, saveScreenshots, sessionCookie } from './support/pages.mjs';
import { browserTest } from './support/serve.mjs';

// Generous: the start-up listings and runs on a busy machine.
const waitMs = 40000;

await browserTest(
  async ({ server, browser }) => {
    const base = server.base;
    const collection = async (page) => {
      await page.goto(`${base}/collections/home`);
      // The re-create button shows once the listing of `spare` has failed.
      await page.locator('#repos button[hx-get$="kind=re-create&repo=spare"]').waitFor({ timeout: waitMs });
    };
    const shots = [
      {
        name: 'repository',
        show: async (page) => {
          await page.goto(`${base}/collections/home/repos/offsite`);
          await page.locator('table[data-sort="snapshots"] tbody tr').first().waitFor({ timeout: waitMs });
        },
      },
      {
        name: 'restore',
        fullPage: false,
        show: async (page) => {
          await collection(page);
          await openDialog(page, page.locator('#sources button[hx-get*="kind=restore"]'));
          await page.locator('#dialog select[name="pick"]').selectOption('custom');
        },
      },
      {
        name: 'restore-snapshot',
        fullPage: false,
        show: async (page) => {
          await page.goto(`${base}/collections/home/repos/offsite`);
          const restore = page.locator('table[data-sort="snapshots"] button[hx-get*="kind=restore"]').first();
          await restore.waitFor({ timeout: waitMs });
          await openDialog(page, restore);
        },
      },
      {
        name: 're-create',
        fullPage: false,
        show: async (page) => {
          await collection(page);
          await openDialog(page, page.locator('#repos button[hx-get$="kind=re-create&repo=spare"]'));
        },
      },
      { name: 'setup', show: (page) => page.goto(`${base}/setup`) },
    ];
    const cookie = await sessionCookie(server);
    await saveScreenshots(browser, cookie, 'repository_pages', shots);
  },
  { prepare: homeWithCopies(2) },
);
