# The names libtqlog.so exports: the extern "C" functions of tqlog.h and the
# members of its two interfaces (constructors, copy assignment, static
# members, virtual table and type information), the same set the Windows DLL
# exports. src/CMakeLists.txt writes the linker version script from these
# lists and the export test of tests/CMakeLists.txt checks the built library
# against them, so a new exported function is added here once.
set(TQLOG_EXPORTED_FUNCTIONS
  getTQLogInstV2
  getTQLogInst
  CLOG_FORMAT
  getTQLOGReader
  dumpLog2File
  getTQLOGReaderRecord
  getTQLOGReaderInfo
  getTQLOGReaderSkipped
  getTQLogModuleTable
  getTQLOGReaderNew
  releaseTQLOGReader
  getTQLOGReaderRecordOf
  getTQLOGReaderInfoOf
  getTQLOGReaderSkippedOf
  getTQLOGReaderSequenceOf
  seekTQLOGReaderSequenceOf)
set(TQLOG_EXPORTED_CLASSES ITQLOGManager ITQLOGReader)
