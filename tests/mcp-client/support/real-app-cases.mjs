// Tool calls answered by the real application, in the order they run, with the reply
// it gives (`reply`: the JSON of the text) and whether the result is flagged an error.
// Every tool has at least one row; app_quit stays the last one.
//
// Script IDs are random: a row with `saves: NAME` takes the `id` of its reply under
// NAME (`saves: [NAME, ...]`: of a list's entries, in order), and `ref(NAME)` stands
// for it in later arguments and replies. `between(LOW,
// HIGH)` stands for a number the reading clock moves on between two calls.

class Ref {
  constructor(name) {
    this.name = name;
  }

  toJSON() {
    return `<${this.name}>`;
  }
}

class Between {
  constructor(low, high) {
    this.low = low;
    this.high = high;
  }

  toJSON() {
    return `<${this.low}...${this.high}>`;
  }
}

export const ref = (name) => new Ref(name);
export const between = (low, high) => new Between(low, high);

// `value` with every ref replaced by the ID saved under its name.
export function resolve(value, ids) {
  if (value instanceof Ref) {
    if (!(value.name in ids)) throw new Error(`no script saved as ${value.name}`);
    return ids[value.name];
  }
  if (Array.isArray(value)) return value.map((item) => resolve(item, ids));
  if (value && typeof value === 'object' && !(value instanceof Between)) {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, resolve(item, ids)]));
  }
  return value;
}

// `expected` with every `between` that `actual` meets replaced by the actual number,
// so one deepEqual judges the rest; one that it misses is left for deepEqual to show.
export function settle(expected, actual) {
  if (expected instanceof Between) {
    return typeof actual === 'number' && actual >= expected.low && actual <= expected.high ? actual : expected;
  }
  if (Array.isArray(expected)) return expected.map((item, index) => settle(item, actual?.[index]));
  if (expected && typeof expected === 'object') {
    return Object.fromEntries(Object.entries(expected).map(([key, item]) => [key, settle(item, actual?.[key])]));
  }
  return expected;
}

const settings = (changes = {}) => ({
  'text-size': 34,
  'reading-pace': 140,
  typeface: 'System',
  appearance: 'System',
  'reading-mode': 'Full script',
  'library-sort': 'Manual',
  sidebar: true,
  'automatic-update-checks': false,
  'automatic-update-downloads': false,
  'automatic-downloads-available': false,
  'agent-access': true,
  ...changes,
});

// app_status, and the reply of every reader command but reader_open.
const status = (changes = {}) => ({
  agentAccess: true,
  app: 'Quillory',
  progress: 0,
  readerOpen: false,
  readerState: 'Paused',
  title: 'Reader',
  ...changes,
});

// A build without an update-signing key has no updater at all.
const updatesUnavailable = {
  phase: 'unavailable',
  'can-install': false,
  'can-cancel': false,
  'can-check': false,
  message: 'Update signing is not configured for this build.',
};

const script = (name, title, words, order, changes = {}) => ({
  id: ref(name),
  title,
  words,
  pinned: false,
  archived: false,
  deleted: false,
  order,
  ...changes,
});

const keynoteText = 'Good evening.\nWelcome — everyone.';
const finalText = 'Good evening, friends.\n\nThank you for coming tonight.';
const closingText = 'Thank you and good night.';

const shortcut = (action, key = '', shift = false, option = false) => ({ action, key, shift, option, command: true });
const defaultShortcuts = [shortcut('sidebar', 'b'), shortcut('playback'), shortcut('restart'), shortcut('closeReader')];
const shortcutUsage = 'Use a known action, a lowercase letter/digit or none, and optional --shift/--option.';
const unknownScript = 'Unknown command or script ID. Run --help or scripts list.';

const error = (text) => ({ isError: true, reply: { error: text } });

export const appCalls = [
  { tool: 'app_status', arguments: {}, isError: false, reply: status() },
  { tool: 'settings_get', arguments: {}, isError: false, reply: settings() },
  {
    tool: 'settings_set',
    arguments: { key: 'reading-pace', value: '150' },
    isError: false,
    reply: settings({ 'reading-pace': 150 }),
  },
  {
    tool: 'settings_set',
    arguments: { key: 'appearance', value: 'Dark' },
    isError: false,
    reply: settings({ 'reading-pace': 150, appearance: 'Dark' }),
  },
  { tool: 'settings_set', arguments: { key: 'text-size', value: '19' }, ...error('Text size must be 20...56 whole points.') },
  {
    tool: 'settings_set',
    arguments: { key: 'automatic-update-downloads', value: 'true' },
    ...error('Enable automatic update checks first.'),
  },
  { tool: 'settings_open', arguments: {}, isError: false, reply: { opened: 'settings' } },
  { tool: 'library_open', arguments: {}, isError: false, reply: { opened: 'library' } },

  // Updates, as far as a build without an update-signing key goes.
  { tool: 'updates_status', arguments: {}, isError: false, reply: updatesUnavailable },
  { tool: 'updates_check', arguments: {}, ...error('Updater is busy or unavailable. Run updates status.') },
  {
    tool: 'updates_install',
    arguments: { version: '2.0', confirm: true },
    ...error('No installable update matches that version. Run updates check, then updates status.'),
  },
  { tool: 'updates_cancel', arguments: {}, ...error('No cancellable update is in progress.') },
  { tool: 'updates_dismiss', arguments: {}, ...error('No update result dialog is open.') },

  // The library, from the sample script a new library starts with: new scripts go to
  // the top.
  {
    tool: 'scripts_list',
    arguments: {},
    isError: false,
    saves: ['sample'],
    reply: [script('sample', 'Your first rehearsal', 72, -1)],
  },
  {
    tool: 'scripts_create',
    arguments: { title: 'Keynote', text: keynoteText },
    isError: false,
    saves: 'keynote',
    reply: script('keynote', 'Keynote', 5, -2),
  },
  {
    tool: 'scripts_create',
    arguments: { title: 'Closing', text: closingText },
    isError: false,
    saves: 'closing',
    reply: script('closing', 'Closing', 5, -3),
  },
  { tool: 'scripts_create', arguments: { title: '', text: 'No title' }, ...error('Provide a title of 1...200 characters.') },
  {
    tool: 'scripts_list',
    arguments: {},
    isError: false,
    reply: [
      script('closing', 'Closing', 5, -3),
      script('keynote', 'Keynote', 5, -2),
      script('sample', 'Your first rehearsal', 72, -1),
    ],
  },
  {
    tool: 'scripts_show',
    arguments: { id: ref('keynote') },
    isError: false,
    reply: script('keynote', 'Keynote', 5, -2, { text: keynoteText }),
  },
  { tool: 'scripts_show', arguments: { id: '00000000-0000-4000-8000-000000000000' }, ...error(unknownScript) },
  {
    tool: 'scripts_update',
    arguments: { id: ref('keynote'), title: 'Keynote (final)', text: finalText },
    isError: false,
    reply: script('keynote', 'Keynote (final)', 8, -2),
  },
  {
    tool: 'scripts_show',
    arguments: { id: ref('keynote') },
    isError: false,
    reply: script('keynote', 'Keynote (final)', 8, -2, { text: finalText }),
  },
  {
    tool: 'scripts_update',
    arguments: { id: ref('keynote'), title: 'x'.repeat(201) },
    ...error('Title must be 1...200 characters.'),
  },
  // Moving numbers the section from zero.
  {
    tool: 'scripts_move',
    arguments: { id: ref('keynote'), before_id: ref('closing') },
    isError: false,
    reply: script('keynote', 'Keynote (final)', 8, 0),
  },
  { tool: 'scripts_move', arguments: { id: ref('closing') }, isError: false, reply: script('closing', 'Closing', 5, 2) },
  {
    tool: 'scripts_move',
    arguments: { id: ref('keynote'), before_id: ref('keynote') },
    ...error('Choose another script in the same section/pin group, or --last.'),
  },
  {
    tool: 'scripts_pin',
    arguments: { id: ref('closing'), enabled: true },
    isError: false,
    reply: script('closing', 'Closing', 5, 2, { pinned: true }),
  },
  {
    tool: 'scripts_duplicate',
    arguments: { id: ref('closing') },
    isError: false,
    saves: 'copy',
    reply: script('copy', 'Closing copy', 5, -1),
  },
  // Pinned first, then by order.
  {
    tool: 'scripts_list',
    arguments: { scope: 'active' },
    isError: false,
    reply: [
      script('closing', 'Closing', 5, 2, { pinned: true }),
      script('copy', 'Closing copy', 5, -1),
      script('keynote', 'Keynote (final)', 8, 0),
      script('sample', 'Your first rehearsal', 72, 1),
    ],
  },
  {
    tool: 'scripts_archive',
    arguments: { id: ref('copy'), enabled: true },
    isError: false,
    reply: script('copy', 'Closing copy', 5, -1, { archived: true }),
  },
  {
    tool: 'scripts_list',
    arguments: { scope: 'archived' },
    isError: false,
    reply: [script('copy', 'Closing copy', 5, -1, { archived: true })],
  },
  {
    tool: 'scripts_trash',
    arguments: { id: ref('copy') },
    isError: false,
    reply: script('copy', 'Closing copy', 5, -1, { archived: true, deleted: true }),
  },
  { tool: 'scripts_pin', arguments: { id: ref('copy'), enabled: true }, ...error('Restore this script before editing it.') },
  {
    tool: 'scripts_list',
    arguments: { scope: 'deleted' },
    isError: false,
    reply: [script('copy', 'Closing copy', 5, -1, { archived: true, deleted: true })],
  },
  // Restoring brings a script back to the library, out of the archive too.
  { tool: 'scripts_restore', arguments: { id: ref('copy') }, isError: false, reply: script('copy', 'Closing copy', 5, -1) },
  {
    tool: 'scripts_delete',
    arguments: { id: ref('copy'), confirm: true },
    ...error('Only a script in Recently Deleted can be permanently deleted; use scripts delete ID --confirm.'),
  },
  {
    tool: 'scripts_trash',
    arguments: { id: ref('copy') },
    isError: false,
    reply: script('copy', 'Closing copy', 5, -1, { deleted: true }),
  },
  {
    tool: 'scripts_delete',
    arguments: { id: ref('copy'), confirm: true },
    isError: false,
    reply: { deleted: ref('copy'), permanent: true },
  },
  { tool: 'scripts_show', arguments: { id: ref('copy') }, ...error(unknownScript) },
  {
    tool: 'scripts_list',
    arguments: { scope: 'all' },
    isError: false,
    reply: [
      script('closing', 'Closing', 5, 2, { pinned: true }),
      script('keynote', 'Keynote (final)', 8, 0),
      script('sample', 'Your first rehearsal', 72, 1),
    ],
  },

  // Shortcuts: Ctrl always, a reserved key only with Option, no chord twice.
  { tool: 'shortcuts_get', arguments: {}, isError: false, reply: defaultShortcuts },
  {
    tool: 'shortcuts_set',
    arguments: { action: 'playback', key: 'k', shift: true },
    isError: false,
    reply: [shortcut('sidebar', 'b'), shortcut('playback', 'k', true), shortcut('restart'), shortcut('closeReader')],
  },
  {
    tool: 'shortcuts_set',
    arguments: { action: 'restart', key: 'p', shift: true, option: false },
    ...error('That shortcut is reserved for a standard computer command. Add Alt or choose another key.'),
  },
  {
    tool: 'shortcuts_set',
    arguments: { action: 'closeReader', key: 'k', shift: true },
    ...error('That shortcut is already assigned to another action.'),
  },
  { tool: 'shortcuts_set', arguments: { action: 'restart', key: 'K' }, ...error(shortcutUsage) },
  { tool: 'shortcuts_set', arguments: { action: 'rewind', key: 'r' }, ...error(shortcutUsage) },
  {
    tool: 'shortcuts_set',
    arguments: { action: 'restart', key: 'p', option: true },
    isError: false,
    reply: [
      shortcut('sidebar', 'b'),
      shortcut('playback', 'k', true),
      shortcut('restart', 'p', false, true),
      shortcut('closeReader'),
    ],
  },
  {
    tool: 'shortcuts_set',
    arguments: { action: 'sidebar', key: 'none' },
    isError: false,
    reply: [shortcut('sidebar'), shortcut('playback', 'k', true), shortcut('restart', 'p', false, true), shortcut('closeReader')],
  },
  { tool: 'shortcuts_reset', arguments: { confirm: true }, isError: false, reply: defaultShortcuts },

  // The reader: nothing plays behind a closed window.
  { tool: 'reader_play', arguments: {}, ...error('Open a script with reader open ID first.') },
  { tool: 'reader_open', arguments: { id: ref('keynote') }, isError: false, reply: { opened: ref('keynote') } },
  {
    tool: 'app_status',
    arguments: {},
    isError: false,
    reply: status({ readerOpen: true, title: 'Keynote (final)' }),
  },
  {
    tool: 'reader_seek',
    arguments: { fraction: 0.5 },
    isError: false,
    reply: status({ readerOpen: true, title: 'Keynote (final)', progress: 0.5 }),
  },
  {
    tool: 'reader_play',
    arguments: {},
    isError: false,
    reply: status({ readerOpen: true, title: 'Keynote (final)', progress: 0.5, readerState: 'Reading' }),
  },
  {
    tool: 'reader_pause',
    arguments: {},
    isError: false,
    reply: status({ readerOpen: true, title: 'Keynote (final)', progress: between(0.5, 1) }),
  },
  {
    tool: 'reader_rewind',
    arguments: {},
    isError: false,
    reply: status({ readerOpen: true, title: 'Keynote (final)' }),
  },
  // The window closes before the reply; the reader keeps its script.
  { tool: 'reader_close', arguments: {}, isError: false, reply: status({ title: 'Keynote (final)' }) },
  { tool: 'reader_rewind', arguments: {}, ...error('Open a script with reader open ID first.') },
  { tool: 'app_quit', arguments: { confirm: true }, isError: false, reply: { accepted: true, action: 'quit' } },
];
