#include "WriteFaultVfs.h"

#include <sqlite3.h>

#include <unistd.h>

#include <cstring>

namespace WriteFaultVfs {

namespace {

sqlite3_vfs* base = nullptr;
sqlite3_vfs faulty{};
bool armed = false;
int failAt = 0;
int writes = 0;
Fault fault = Fault::endProcess;

// Our file: the base VFS's file follows it in the same allocation.
struct File {
    sqlite3_file file;
    sqlite3_file* real;
    bool mainDatabase;
};

sqlite3_file* realOf(sqlite3_file* file)
{
    return reinterpret_cast<File*>(file)->real;
}

int xClose(sqlite3_file* file)
{
    return realOf(file)->pMethods->xClose(realOf(file));
}

int xRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    return realOf(file)->pMethods->xRead(realOf(file), buffer, amount, offset);
}

int xWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    if (armed && reinterpret_cast<File*>(file)->mainDatabase) {
        ++writes;
        if (writes >= failAt) {
            if (fault == Fault::endProcess)
                ::_exit(endedStatus);
            return SQLITE_FULL;
        }
    }
    return realOf(file)->pMethods->xWrite(realOf(file), buffer, amount, offset);
}

int xTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    return realOf(file)->pMethods->xTruncate(realOf(file), size);
}

int xSync(sqlite3_file* file, int flags)
{
    return realOf(file)->pMethods->xSync(realOf(file), flags);
}

int xFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    return realOf(file)->pMethods->xFileSize(realOf(file), size);
}

int xLock(sqlite3_file* file, int level)
{
    return realOf(file)->pMethods->xLock(realOf(file), level);
}

int xUnlock(sqlite3_file* file, int level)
{
    return realOf(file)->pMethods->xUnlock(realOf(file), level);
}

int xCheckReservedLock(sqlite3_file* file, int* reserved)
{
    return realOf(file)->pMethods->xCheckReservedLock(realOf(file), reserved);
}

int xFileControl(sqlite3_file* file, int operation, void* argument)
{
    return realOf(file)->pMethods->xFileControl(realOf(file), operation, argument);
}

int xSectorSize(sqlite3_file* file)
{
    return realOf(file)->pMethods->xSectorSize(realOf(file));
}

int xDeviceCharacteristics(sqlite3_file* file)
{
    return realOf(file)->pMethods->xDeviceCharacteristics(realOf(file));
}

int xShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** memory)
{
    return realOf(file)->pMethods->xShmMap(realOf(file), region, size, extend, memory);
}

int xShmLock(sqlite3_file* file, int offset, int count, int flags)
{
    return realOf(file)->pMethods->xShmLock(realOf(file), offset, count, flags);
}

void xShmBarrier(sqlite3_file* file)
{
    realOf(file)->pMethods->xShmBarrier(realOf(file));
}

int xShmUnmap(sqlite3_file* file, int deleteFlag)
{
    return realOf(file)->pMethods->xShmUnmap(realOf(file), deleteFlag);
}

// Memory-mapped pages would bypass xWrite; the store never reads that way when
// this says there are none.
int xFetch(sqlite3_file*, sqlite3_int64, int, void** pages)
{
    *pages = nullptr;
    return SQLITE_OK;
}

int xUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* pages)
{
    return realOf(file)->pMethods->xUnfetch(realOf(file), offset, pages);
}

const sqlite3_io_methods methods = {
    3,
    xClose,
    xRead,
    xWrite,
    xTruncate,
    xSync,
    xFileSize,
    xLock,
    xUnlock,
    xCheckReservedLock,
    xFileControl,
    xSectorSize,
    xDeviceCharacteristics,
    xShmMap,
    xShmLock,
    xShmBarrier,
    xShmUnmap,
    xFetch,
    xUnfetch,
};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    auto* ours = reinterpret_cast<File*>(file);
    ours->real = reinterpret_cast<sqlite3_file*>(ours + 1);
    ours->mainDatabase = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    ours->file.pMethods = nullptr;
    const int result = base->xOpen(base, name, ours->real, flags, outFlags);
    if (ours->real->pMethods != nullptr)
        ours->file.pMethods = &methods;
    return result;
}

} // namespace

void install()
{
    if (base != nullptr)
        return;
    base = sqlite3_vfs_find(nullptr);
    faulty = *base;
    faulty.zName = "write-fault";
    faulty.szOsFile = static_cast<int>(sizeof(File)) + base->szOsFile;
    faulty.xOpen = xOpen;
    faulty.pNext = nullptr;
    sqlite3_vfs_register(&faulty, 1);
}

void arm(int nth, Fault kind)
{
    armed = true;
    failAt = nth;
    writes = 0;
    fault = kind;
}

int writesSinceArmed()
{
    return writes;
}

} // namespace WriteFaultVfs
