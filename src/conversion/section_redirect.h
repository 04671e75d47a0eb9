// The host keeps a section of its settings file in another file when the
// section holds RedirectSection=<path>: it reads and writes the section
// there. The run follows such a redirect of the source section, one level
// deep, to a file whose section holds entries.
#ifndef QUILLMOOR_CONVERSION_SECTION_REDIRECT_H_
#define QUILLMOOR_CONVERSION_SECTION_REDIRECT_H_

#include "settings/profile_section.h"
#include "text/fixed_text.h"

// True when source's section names the file it is kept in, and that file's
// section of the same name holds a non-empty value for probe_key; file then
// holds the path. The RedirectSection value is taken as the settings reader
// gives it (one pair of enclosing quotes dropped), its environment variables
// expanded; a relative path is taken from the folder of source's file (the
// part before its last backslash, or the current folder when it has none).
// A value, expansion or joined path longer than 259 bytes is not followed
// cut: it gives false. A RedirectSection in the redirected file is not
// followed. On false, file is left as it was.
bool FindRedirectedFile(const ProfileSection& source, const char* probe_key,
                        PathText& file);

#endif  // QUILLMOOR_CONVERSION_SECTION_REDIRECT_H_
