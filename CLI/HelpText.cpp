#include "HelpText.h"

// The help, byte for byte; printing adds the one line feed after the last line.
const std::string_view HelpText::text =
    R"qlyhelp(Quillory — control the installed teleprompter. No separate installation required.
Usage: qly COMMAND [arguments]
Commands return JSON; errors go to stderr and exit nonzero.

status | settings get
scripts list [--all|--archived|--deleted]
scripts export ID --file UTF8_FILE [--overwrite]
scripts delete ID --confirm                  Only from Recently Deleted; cannot be undone
scripts show ID
scripts create TITLE [--text TEXT|--file UTF8_FILE]
scripts update ID [--title TITLE] [--text TEXT|--file UTF8_FILE]
scripts pin ID true|false
scripts archive ID true|false
scripts trash ID | scripts restore ID | scripts duplicate ID
scripts move ID --before OTHER_ID | scripts move ID --last
reader open ID | reader play | reader pause | reader rewind | reader close
reader seek FRACTION                         0...1
settings set text-size NUMBER                20...56 points
settings set reading-pace NUMBER             60...240 wpm, steps of 5
settings set typeface System|Serif|Mono
settings set appearance System|Light|Dark
settings set reading-mode 'Full script'|Passages
settings set library-sort Manual|Title|Created|'Last edited'
settings set sidebar true|false
settings set automatic-update-checks true|false
settings set automatic-update-downloads true|false
shortcuts get | shortcuts reset
shortcuts set ACTION KEY [--shift] [--option]  Ctrl always included
app settings | app check-updates
updates status                              Current update phase and available version
updates check                               Check using the normal signed update feed
updates install VERSION                     Download, install and relaunch the offered version
updates dismiss                             Dismiss the normal update result dialog
updates cancel                              Cancel while the update is cancellable
app update VERSION                          Alias for updates install
app quit                                    Save and quit the application
settings set agent-access true|false          Disabled access must be re-enabled in Settings
app library                                 Open the script library
--help                                       Does not launch the app
--connection-file PATH COMMAND ...            Advanced isolated session

File contents are read by this CLI and sent to the running app, not written
into its database directly. Scripts are limited to 1 MB UTF-8. Trash is
recoverable; permanent deletion requires --confirm.
Disable local commands in Settings > General. Requires a local shell-capable agent.)qlyhelp";
