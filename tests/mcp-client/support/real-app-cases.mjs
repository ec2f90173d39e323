// Tool calls answered by the real application, in the order they run, with the reply
// it gives (`reply`: the JSON of the text) and whether the result is flagged an error.
// app_quit stays the last row.
//
// The application does not yet take the update, script, reader and shortcut commands;
// their tools get rows here, before app_quit, once it does: updates_status,
// updates_check, updates_install, updates_cancel, updates_dismiss, scripts_list,
// scripts_show, scripts_create, scripts_update, scripts_move, scripts_delete,
// scripts_trash, scripts_restore, scripts_duplicate, scripts_pin, scripts_archive,
// reader_open, reader_seek, reader_play, reader_pause, reader_rewind, reader_close,
// shortcuts_get, shortcuts_set, shortcuts_reset.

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

export const appCalls = [
  {
    tool: 'app_status',
    arguments: {},
    isError: false,
    reply: { agentAccess: true, app: 'Quillory', progress: 0, readerOpen: false, readerState: 'Paused', title: 'Reader' },
  },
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
  {
    tool: 'settings_set',
    arguments: { key: 'text-size', value: '19' },
    isError: true,
    reply: { error: 'Text size must be 20...56 whole points.' },
  },
  { tool: 'settings_open', arguments: {}, isError: false, reply: { opened: 'settings' } },
  { tool: 'library_open', arguments: {}, isError: false, reply: { opened: 'library' } },
  { tool: 'app_quit', arguments: { confirm: true }, isError: false, reply: { accepted: true, action: 'quit' } },
];
