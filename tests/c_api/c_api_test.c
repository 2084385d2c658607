/* The C interface driven from plain C, in the current folder: lock, read the holder, copy, roll
 * back, unlock; and the error codes. Exits 0 when every check holds, else names the first that
 * failed. */
#include <stdio.h>
#include <string.h>
#include <time.h>
#if defined(_WIN32)
#include <direct.h>
#define getcwd _getcwd
/* A string literal and not a char, because main joins it into its formats at compile time: "%s"
   SEPARATOR "cproj.dat" becomes one format. */
#define SEPARATOR "\\"
#else
#include <unistd.h>
#define SEPARATOR "/"
#endif

#include "tandrel/tandrel_c.h"
#include "tandrel/version.h"

/* Raised by CHECK and read at the end of main, where any count above zero makes the exit code 1. */
static int failures = 0;

/* A failed check is printed and counted but doesn't stop the run, so later checks still execute on
   whatever state it left. The condition is evaluated once, which lets the checks wrap calls that
   change state, such as lock and unlock. */
#define CHECK(condition)                                                                       \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition);           \
            ++failures;                                                                        \
        }                                                                                      \
    } while (0)

/* Replaces the whole content. A file that can't be opened is passed over silently and shows only
   in the checks that follow. */
static void write_text(const char* path, const char* text) {
    FILE* file = fopen(path, "wb");
    if (file == NULL) return;
    fputs(text, file);
    fclose(file);
}

/* Reads at most 63 bytes, leaving room for the terminator, so the expected text must be shorter
   than that: a longer file is compared by its beginning alone. A file that can't be opened counts
   as different. */
static int has_text(const char* path, const char* text) {
    char content[64] = "";
    FILE* file = fopen(path, "rb");
    if (file == NULL) return 0;
    const size_t n = fread(content, 1, sizeof content - 1, file);
    fclose(file);
    content[n] = '\0';
    return strcmp(content, text) == 0;
}

static int exists(const char* path) {
    FILE* file = fopen(path, "rb");
    if (file != NULL) fclose(file);
    return file != NULL;
}

/* Holds a copy of the latest message, so that main can compare it after the call that raised it
   has returned. */
static char shown[256];

/* The context must be a C string, as it is printed with %s; main registers "ctx", which ends up as
   the last of the three parts. */
static void keep_message(const char* text, const char* caption, void* context) {
    snprintf(shown, sizeof shown, "%s|%s|%s", caption, text, (const char*)context);
}

int main(void) {
    TRFile* file = NULL;
    char text[512], holder[512], folder[400], guarded[512], backup[512];
    /* -1 is neither 0 nor 1, so a query that returned TR_OK without filling in its results would
       still fail the check on them. */
    int locked = -1, mine = -1, my_name = -1, state = -1, valid = -1;

    CHECK(strcmp(TRVersion(), TANDREL_VERSION) == 0);
    if (getcwd(folder, sizeof folder) == NULL) return 1;
    snprintf(guarded, sizeof guarded, "%s" SEPARATOR "cproj.dat", folder);
    /* The test doesn't create the backup folder itself; the copy made below needs it to exist by
       then. */
    snprintf(backup, sizeof backup, "%s" SEPARATOR "backup" SEPARATOR "cproj.bak", folder);
    remove("cproj.lck"); /* what a failed run may have left */
    write_text("cproj.dat", "original");
    CHECK(TRFileOpen(guarded, TR_KIND_SINGLE, "lck", &file) == TR_OK);
    CHECK(TRFileLock(file) == TR_OK);
    CHECK(TRFileLockedBy(file, &locked, &mine, &my_name) == TR_OK);
    CHECK(locked == 1 && mine == 1 && my_name == 1);
    CHECK(TRFileState(file, &state) == TR_OK && state == TR_STATE_LIVE);
    CHECK(TRIdentity(TR_ID_HOLDER_NAME, holder, sizeof holder, &valid) == TR_OK);
    CHECK(TRFileLockEntry(file, TR_ENTRY_USERNAME, text, sizeof text) == TR_OK);
    CHECK(strcmp(text, holder) == 0);
    CHECK(TRFilePath(file, TR_PATH_LOCK_FILE, text, sizeof text) == TR_OK);
    CHECK(strstr(text, "cproj.lck") != NULL);
    {
        /* Before the copy entry, which leaves the making unknown where no birth time is kept
           (Wine's files). */
        long long made = 0;
        const long long now = (long long)time(NULL);
        CHECK(TRGetLockFileMade(text, &made) != 0 && made > now - 60 && made <= now + 60);
        CHECK(TRIsLockHeldHere(text) != 0); /* this very process holds it, or it cannot be told */
    }
    CHECK(TRFileCreateCopy(file, backup) == TR_OK);
    CHECK(TRFileLockEntry(file, TR_ENTRY_COPYFILE, text, sizeof text) == TR_OK);
    CHECK(strstr(text, "cproj.bak") != NULL);
    /* The entry read above overwrote the path in text, so it is fetched again for the calls that
       take the lock file's path. */
    CHECK(TRFilePath(file, TR_PATH_LOCK_FILE, text, sizeof text) == TR_OK);
    {
        TRLockInfo info;
        CHECK(TRReadLockFile(text, &info) == 1 && info.what == TR_LOCK_FILE);
        CHECK(info.state == TR_STATE_LIVE && strcmp(info.holder, holder) == 0);
        CHECK(strstr(info.copy_path, "cproj.bak") != NULL);
    }
    CHECK(TRIsMyCopy(text, TR_KIND_SINGLE, backup) == 1); /* the user's journal records it */
    CHECK(TRGetCopyFolder(text, sizeof text, NULL, 0, NULL) == 1 && text[0] != '\0');
    /* Makes the rollback visible: without this change the file would read "original" even if the
       rollback did nothing. */
    write_text("cproj.dat", "changed");
    CHECK(TRFileRollback(file) == TR_OK);
    CHECK(has_text("cproj.dat", "original"));
    CHECK(TRFilePath(file, TR_PATH_COPY, text, sizeof text) == TR_OK && text[0] == '\0');
    CHECK(TRFileUnlock(file) == TR_OK);
    CHECK(!exists("cproj.lck"));
    /* A second unlock on a handle that is still open must fail, and the failure it records is what
       the next block reads. */
    CHECK(TRFileUnlock(file) == TR_E_FAILED);
    {
        TRFailure why;
        CHECK(TRGetLastError(&why) == TR_CAUSE_NOT_HOLDER && why.cause == TR_CAUSE_NOT_HOLDER);
        CHECK(strstr(why.path, "cproj.lck") != NULL && strstr(why.text, why.path) != NULL);
        CHECK(strcmp(TRCauseName(why.cause), "not-holder") == 0);
    }
    CHECK(TRFileRollbackFrom(file, backup) == TR_E_FAILED); /* no longer the holder */
    TRFileClose(file);

    /* The errors, and a message that goes to the host's handler. */
    CHECK(TRFileOpen(NULL, TR_KIND_SINGLE, "lck", &file) == TR_E_ARGUMENT && file == NULL);
    CHECK(TRFileLock(NULL) == TR_E_ARGUMENT);
    /* Two bytes hold one character and the terminator, so this check relies on a holder name of at
       least two characters. */
    CHECK(TRIdentity(TR_ID_HOLDER_NAME, text, 2, NULL) == TR_E_BUFFER && text[0] == '\0');
    CHECK(TRIdentity(99, text, sizeof text, NULL) == TR_E_ARGUMENT);
    CHECK(strcmp(TRErrorText(TR_E_BUFFER), "the buffer is too small") == 0);
    TRSetMessageHandler(keep_message, "ctx");
    /* Opening a missing file succeeds; the lock is the step that fails and sends the message. */
    CHECK(TRFileOpen("cmissing.dat", TR_KIND_SINGLE, "lck", &file) == TR_OK);
    CHECK(TRFileLock(file) == TR_E_FAILED);
    CHECK(strcmp(shown, "Error|The file you are trying to lock doesn't exist!|ctx") == 0);
    CHECK(TRGetLastError(NULL) == TR_CAUSE_NOT_FOUND);
    TRSetMessageHandler(NULL, NULL);
    TRFileClose(file);
    CHECK(TRGetFileType("qrx") == TR_KIND_ARCHIVE);

    remove("cproj.dat");
    remove(backup);
    if (failures == 0) printf("the C interface works\n");
    return failures == 0 ? 0 : 1;
}
