#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "io/particle_set.h"
#include "io/text_record.h"

/// The records of a catalogue read once, whose count is not known before:
/// columns in blocks that double in size from kFirstBlockEntries up to
/// kMaxBlockEntries entries and are never moved, then gathered into the
/// set's arrays one column at a time, each column's blocks freed as soon as
/// it is copied: the most held at once is the blocks and one final column.
/// An allocation failure throws kind Allocation.

constexpr size_t kFirstBlockEntries = size_t{1} << 12;
constexpr size_t kMaxBlockEntries = size_t{1} << 20;

struct RecordBlock {
    std::unique_ptr<double[]> mass, x, y, z;
    std::unique_ptr<int64_t[]> id;
    size_t capacity = 0;
    size_t used = 0;
};

struct RecordBlocks {
    std::vector<RecordBlock> list;
    bool with_id = false;
    int64_t count = 0;
    uint64_t bytes_alive = 0;  // blocks, final columns and what note_bytes is told of
    uint64_t peak_bytes = 0;
};

/// Counts `change` bytes in (or out of) the bytes alive, for the peak.
void note_bytes(RecordBlocks& blocks, int64_t change);

/// Moves the records into set.count and its mass, x, y, z (and id64) arrays.
void gather_records(RecordBlocks& blocks, ParticleSet& set);

/// Adds a block (the next size up) for append_record.
void add_record_block(RecordBlocks& blocks);

/// Appends one record (its id only when the blocks hold ids).
inline void append_record(RecordBlocks& blocks, const TextRecord& record) {
    if (blocks.list.empty() || blocks.list.back().used == blocks.list.back().capacity) {
        add_record_block(blocks);
    }
    RecordBlock& block = blocks.list.back();
    const size_t i = block.used++;
    block.mass[i] = record.mass;
    block.x[i] = record.x;
    block.y[i] = record.y;
    block.z[i] = record.z;
    if (blocks.with_id) block.id[i] = record.id;
    ++blocks.count;
}
