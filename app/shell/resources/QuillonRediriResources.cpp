// The resource library: dialog templates and bitmaps (Qt resources, registered while the
// library is loaded) and the version string.

#define QUILLON_EXPORT extern "C" __attribute__((visibility("default")))

// Returns the library's version text (string 42000); the library owns it.
QUILLON_EXPORT char const* QuillonRediriResources_Version()
{
    return AMBREL_RESOURCES_VERSION;
}
