// CTQLOGReaderImp: a reader. It attaches to the region of a process by its
// id, reads and changes the module entries of its control block and walks
// its ring as text lines or records. The process's one reader (getInst) is
// one of these; getTQLOGReaderNew makes others. Each holds its own
// attachment and cursor and shares nothing with another, so readers used by
// different threads need no lock between them; one reader is for one thread
// at a time.
//
// The attached region may have been written by anybody who can open it; the
// reader keeps the sizes it mapped in its own members and checks every
// position and length it reads from the region against them (block_view.h,
// ring/ring_record.h). It never waits for the region's writer
// (ring/ring_cursor.h).
#ifndef TQLOG_READER_READER_H
#define TQLOG_READER_READER_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "reader/block_view.h"
#include "ring/ring_cursor.h"
#include "ring/ring_record.h"
#include "shm/existing_region.h"
#include "shm/layout.h"
#include "tqlog.h"

namespace tqlog {

class CTQLOGReaderImp : public ITQLOGReader {
public:
    CTQLOGReaderImp() = default;
    CTQLOGReaderImp(const CTQLOGReaderImp&) = delete;
    CTQLOGReaderImp& operator=(const CTQLOGReaderImp&) = delete;

    bool Attach(int processId) override;
    unsigned char GetModuleId(const char* name) override;
    bool SetModuleEnabled(unsigned char module, unsigned char value) override;
    unsigned char GetModuleEnabled(unsigned char module) override;
    bool SetAllModulesLevel(unsigned char level) override;
    bool SetModuleLevel(unsigned char module, unsigned char level) override;
    int GetModuleLevel(unsigned char module) override;
    int GetRingSize() override;
    void SeekToEnd() override;
    void Rewind() override;
    bool ReadLine(char* buffer, int size) override;
    ModuleEntry* GetModuleEntry(unsigned char module) override;

    // Releases the attached region.
    virtual ~CTQLOGReaderImp();

    // The structured forms behind getTQLOGReaderRecordOf,
    // getTQLOGReaderInfoOf and getTQLOGReaderSkippedOf (same results).
    int ReadRecord(TQLogRecord* out);
    int ReadInfo(TQLogRegionInfo* info);
    unsigned int Skipped() const;
    // The forms behind getTQLOGReaderSequenceOf and seekTQLOGReaderSequenceOf.
    unsigned int Sequence() const;
    int SeekSequence(unsigned int sequence, unsigned int* lost);
    // The tries the last Attach, Rewind, SeekToEnd, ReadLine or ReadRecord
    // made on the ring, at most kMaxReaderTries (ring/ring_cursor.h).
    unsigned TriesOfLastCall() const { return cursor_.TriesOfLastCall(); }

private:
    void Detach();
    // The steps of an attach under one object name, after the reader has
    // been cleared: an object of one of owners (any, when empty) that holds
    // a valid control block.
    bool MapRegion(const std::string& objectName, const std::vector<std::string>& owners);
    bool IsValidModule(unsigned char module) const;
    // False when not attached, or attached to a region it may only read.
    bool IsWritable() const;
    // The record's time in whole seconds since 1970.
    std::int64_t RecordSeconds(const RingRecordCopy& record) const;

    std::map<std::string, unsigned char> modules_;
    SHMLOGHEAD* control_ = nullptr;
    unsigned char* ringStart_ = nullptr;
    std::int32_t ringSize_ = 0;
    std::unique_ptr<ExistingRegion> region_;
    RingCursor cursor_;
};

}  // namespace tqlog

#endif
