#pragma once

// A SQLite VFS over the default one that counts the writes to main database files
// and, from the N-th on, fails them the way a machine does: the process ends at
// that write (a kill or a power cut), or that write and every later one report a
// full disk. Installed as the default VFS, so code that opens a store by name
// writes through it. Meant for a child process: it is never taken out again.
namespace WriteFaultVfs {

enum class Fault { endProcess, diskFull };

// The exit status of a process ended by `Fault::endProcess`.
inline constexpr int endedStatus = 86;

// Installs the VFS as the default; writes pass through until armed.
void install();

// From now on, the `nth` write to a main database file (counting from 1) and, for
// a full disk, every one after it fail with `fault`.
void arm(int nth, Fault fault);

// Main-file writes since arm(), including the failing ones.
int writesSinceArmed();

} // namespace WriteFaultVfs
