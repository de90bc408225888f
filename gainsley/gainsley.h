/* libgainsley.so: puts the microphone into the state the recogniser prefers and puts the
 * user's settings back afterwards. Both functions may be called from any one thread at a time;
 * the user's settings are kept inside the library between the two calls. */
#ifndef GAINSLEY_H
#define GAINSLEY_H

#ifdef __cplusplus
extern "C" {
#endif

#define GAINSLEY_EXPORT __attribute__((visibility("default")))

/* Saves the user's microphone settings and applies the recogniser's. Returns non-zero when the
 * settings were changed, 0 when this machine has nothing to set or nothing could be changed. */
GAINSLEY_EXPORT int AGCUtils_SetUpAGC(void);

/* Puts back the settings saved by AGCUtils_SetUpAGC. Returns non-zero when something was put
 * back, 0 otherwise (nothing saved, or nothing to set on this machine). */
GAINSLEY_EXPORT int AGCUtils_RestoreAGC(void);

#ifdef __cplusplus
}
#endif

#endif
