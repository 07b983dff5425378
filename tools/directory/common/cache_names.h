// The directory-client daemon's object-cache files, as the tools that
// remove or inspect them name them. The list ends with an empty entry; a
// listed file that does not exist is skipped by its users without error.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_CACHE_NAMES_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_CACHE_NAMES_H

extern const char* const cacheNames[];

#endif
