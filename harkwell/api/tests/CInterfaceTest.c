/* Checks the statuses of the C interface from C, in a fresh process: nothing set, no session. */
#define _POSIX_C_SOURCE 200809L
#include "harkwell.h"

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Failed checks are counted rather than ending the run, so one run reports them all; the exit
   status depends on this count. */
static int failures = 0;

/* The condition is evaluated once, so calls with side effects can be checked directly. The
   do/while makes the macro a single statement. */
#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition);                \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

int main(void)
{
    /* Must be a writable array, because mkdtemp replaces the X characters in place. */
    char dir[] = "/tmp/harkwell-c-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    /* Set before the first library call, since that call starts the engine. The empty folder also
       guarantees that no default model, transform or beep is found. */
    setenv("HARKWELL_RUNTIME_DIR", dir, 1);
    setenv("HARKWELL_STATE_DIR", dir, 1);
    setenv("HARKWELL_DATA_DIR", dir, 1);

    /* Starts non-null so the next check proves that NULL was really stored. */
    char const* word = "unchanged";
    CHECK(ZUREZE_GetWinningWord(&word) == 0);
    CHECK(word == NULL);

    /* Exactly the 4 bytes the call writes, filled with other text so that stale contents cannot
       pass. */
    char library[4] = "xxx", engine[4] = "xxx";
    int model_id = -1;
    CHECK(HMMORVANE_ReturnVersionID(library, engine, &model_id) == 0);
    CHECK(strcmp(library, "1.2") == 0);
    CHECK(strcmp(engine, "2.0") == 0);
    /* 0 rather than the initial -1: the call wrote it, and there is no model file to take an
       identifier from. */
    CHECK(model_id == 0);

    CHECK(ZUREZE_AbortListening() == 3);
    CHECK(ZUREZE_PutDecoderFilePath("/nonexistent/Decoder.hmb", "/nonexistent/transf.bin") == 5);
    CHECK(ZUREZE_PutDecoderFilePath(NULL, NULL) == 5);
    {
        /* 7 is neither a valid index here nor -1, so the check below shows it was overwritten. */
        int bad_take = 7;
        char message[64];
        /* A count of 0 makes the null arrays acceptable; the null paths are what cause the 5. */
        CHECK(ZUREZE_AdaptToSpeaker(NULL, NULL, NULL, NULL, NULL, 0, &bad_take, message, sizeof message) == 5);
        CHECK(bad_take == -1);
        CHECK(message[0] != '\0');
    }
    CHECK(ZUREZE_PutAttachmentFilePath("/nonexistent/Record.Pcm") == 0);
    CHECK(ZUREZE_PutAttachmentSilenceTimeout(3) == 0);
    CHECK(ZUREZE_PutOOVPenalty(-40) == 0);
    CHECK(ZUREZE_PutMaxExit(5) == 0);
    CHECK(ZUREZE_PutEnableListenBeep(false) == 0);
    CHECK(ZUREZE_PutDebugMode(0) == 0);
    CHECK(ZUREZE_PutDetailedLogging(true) == 0);
    CHECK(ZUREZE_GetVoiceAttachment() == 0);
    CHECK(ZUREZE_ConvertPCMToWave(L"/nonexistent/a.pcm", L"/nonexistent/a.wav") == 0);
    CHECK(ZUREZE_RenameSoundRecordingFile(L"/nonexistent/b.pcm") == 0);
    CHECK(ZUREZE_PutMessageBoxHandler(NULL, NULL) == 0);

    /* No model set and no default files: the session ends without decoding. */
    char const* words[] = {"YES", "oov_a", NULL};
    int event = -1;
    CHECK(ZUREZE_StartListening(words, 5, &event) == 0);
    CHECK(event >= 0);
    struct pollfd wait = {event, POLLIN, 0};
    /* Allows 20 seconds for a session limited to 5. poll returns 1 when the event is signalled and
       0 on timeout. */
    CHECK(poll(&wait, 1, 20000) == 1);
    close(event);
    CHECK(ZUREZE_GetWinningWord(&word) == 0);
    CHECK(word != NULL && strcmp(word, "Timed Out") == 0);
    /* Holds only if the session is already inactive once its event has been signalled. */
    CHECK(ZUREZE_AbortListening() == 3);

    char command[64];
    /* The folder name comes from the fixed template and has no spaces, so it needs no quoting. */
    snprintf(command, sizeof command, "rm -rf %s", dir);
    if (system(command) != 0)
        ++failures;
    return failures == 0 ? 0 : 1;
}
