// The INI document's member definitions, compiled once for the library:
// Debian's SimpleIni header declares them and defines them only where
// SI_IMPLEMENTATION is set.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

template class CSimpleIniTempl<char, SI_NoCase<char>, SI_ConvertA<char>>;
