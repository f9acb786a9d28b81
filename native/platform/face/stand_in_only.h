// The few calls the programs make that exist only in this stand-in, not under these names on the
// platform. Each stands for something Objective-C or C spells differently there; a native layer
// maps them onto the real thing.
#pragma once

#include <string>

class NSApplication;

namespace platform {

template <typename T>
class ObjCClassOf;

// NSClassFromString(name), checked to be the class T (CoreGraphics/virtual_display_classes.h);
// none when the class does not exist or is not T.
template <typename T>
const ObjCClassOf<T>* lookUpClass(const char* name);

// dlsym(RTLD_DEFAULT, name) for the platform's optional functions ("CGDisplayIsVirtual", unless the
// world hides it); any other name goes to the real dlsym.
void* dlsymDefault(const char* name);

}  // namespace platform

// -[NSString stringByResolvingSymlinksInPath]: expands a leading "~", resolves the symbolic links of
// the part of the path that exists, keeps the rest as written, and drops a trailing "/" (but "/"
// stays "/"). A relative path is returned unchanged.
std::string NSStringByResolvingSymlinksInPath(const std::string& path);

// AppKit's global NSApp, the shared application object (Foundation/run_loop.h).
NSApplication* NSApp();
