// The ring writer moved to ring/ring_writer.h, beside the read cursor. This
// name stays only while the ring sink still includes it; it goes once the
// sink includes the new one.
#ifndef TQLOG_SHM_RING_WRITER_H
#define TQLOG_SHM_RING_WRITER_H

#include "ring/ring_writer.h"

#endif
