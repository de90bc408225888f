/* A stand-in recogniser library for the binding's tests. Built as "empty" it exports nothing
 * the binding looks for; built as "partial" it exports the exports that set up and run a
 * recognition, and none of the others. */
#define EXPORT __attribute__((visibility("default")))

EXPORT int recogniser_stand_in(void) { return 0; }

#ifdef PARTIAL_RECOGNISER
EXPORT int ZUREZE_StartListening(char const* const* words, int seconds, int* event)
{
    (void)words;
    (void)seconds;
    *event = -1;
    return 4;
}
EXPORT int ZUREZE_AbortListening(void) { return 3; }
EXPORT int ZUREZE_GetWinningWord(char const** word)
{
    *word = 0;
    return 0;
}
EXPORT int ZUREZE_PutAttachmentFilePath(char const* path)
{
    (void)path;
    return 0;
}
EXPORT int ZUREZE_PutDecoderFilePath(char const* model, char const* transform)
{
    (void)model;
    (void)transform;
    return 0;
}
#endif
