// CTQLOGReaderImp: the reader of the process. It attaches to the region of a
// process by its id, reads and changes the module entries of its control
// block and walks its ring as text lines.
//
// The attached region may have been written by anybody who can open it; the
// reader keeps the sizes it mapped in its own members and checks every
// position and length it reads from the region against them (ring_view.h).
#ifndef TQLOG_READER_READER_H
#define TQLOG_READER_READER_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "reader/ring_view.h"
#include "shm/layout.h"
#include "shm/shared_mem_region.h"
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

    // Attaches to the region under an explicit base name and name scope
    // string, the steps of Attach after the name is built. For tests that
    // lay out regions of their own. owner: whose objects are accepted.
    bool AttachByName(const std::string& baseName, const std::string& nameScope,
                      platform::MappingOwner owner = platform::MappingOwner::kAnyone);

    // The structured forms behind getTQLOGReaderRecord, getTQLOGReaderInfo
    // and getTQLOGReaderSkipped (same results).
    int ReadRecord(TQLogRecord* record);
    int ReadInfo(TQLogRegionInfo* info);
    unsigned int Skipped() const;

private:
    void Detach();
    // The steps of AttachByName after the reader has been cleared.
    bool MapRegion(const std::string& baseName, const std::string& nameScope,
                   platform::MappingOwner owner);
    bool IsValidModule(unsigned char module) const;
    // False when not attached, or attached to a region it may only read.
    bool IsWritable() const;
    // Moves the cursor to a position read from the control block; a position
    // no record can start at leaves the cursor invalid, so that ReadLine
    // fails until the cursor is moved again.
    void PlaceCursor(std::int32_t position);
    void StartWalk();
    // Copies the record at the cursor and moves the cursor past it. A record
    // (or end marker) that the writer dropped while it was copied is never
    // returned: the cursor moves on to the oldest record kept, and the
    // records passed over are counted in skipped_.
    RingRead NextRecord(RingRecordCopy* record);
    // The oldest position with the number of the record there (doubled), as
    // one consistent pair under the writer's drop sequence.
    void LoadOldest(std::int32_t* position, std::uint32_t* recordTimesTwo);
    // Whether the record at the cursor has been dropped, judged by the drop
    // sequence loaded now (after the loads of its bytes).
    bool CursorDropped();
    void JumpToOldest();
    // Walks the kept records from the oldest one, by their length bytes only,
    // until the position stopAt or the end marker, and places the cursor
    // there with the number of its record.
    void WalkFromOldestTo(std::int32_t stopAt);
    // The record's time in whole seconds since 1970.
    std::int64_t RecordSeconds(const RingRecordCopy& record) const;

    std::map<std::string, unsigned char> modules_;
    SHMLOGHEAD* control_ = nullptr;
    unsigned char* ringStart_ = nullptr;
    std::int32_t ringSize_ = 0;
    std::int32_t cursor_ = 0;
    std::unique_ptr<CSharedMemRegion> region_;
    // Distance walked along the ring since the cursor was placed or last
    // stood on the end marker, and the writer's position and drop sequence
    // then. A walk of more than a lap while the writer stands still has met
    // no end: the ring's bytes form a loop, and the reader stops rather than
    // read for ever.
    std::int64_t walked_ = 0;
    std::int32_t walkWritePos_ = 0;
    std::uint32_t walkSequence_ = 0;
    // Records passed over since the last attach because the writer had
    // dropped them before they were read.
    unsigned int skipped_ = 0;
    // Twice the number of the record at the cursor, counted like the drop
    // sequence (shm/layout.h), and whether that sequence has been seen other
    // than 0: a region whose sequence stays 0 comes from a writer that does
    // not publish one, and is read without lap checks.
    std::uint32_t cursorRecord2_ = 0;
    bool dropsSeen_ = false;
};

}  // namespace tqlog

#endif
