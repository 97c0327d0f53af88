// placeholder so the library is never empty
namespace ombrix { int appLibraryMarker() { return 1; } }
