/*
 * Stores text records column by column in a growing list of blocks, then joins each column into
 * one array of the final particle set. add_record_block adds room, and gather_records runs once
 * the blocks are filled and uses them up. Both report their memory through note_bytes, which keeps
 * the current total and its peak.
 */
#include "io/record_blocks.h"

#include <algorithm>
#include <new>
#include <string>

#include "base/arrays.h"
#include "base/error.h"

namespace {

template <typename T>
std::unique_ptr<T[]> block_array(size_t entries) {
    T* data = new (std::nothrow) T[entries];
    if (data == nullptr) throw_allocation_failure("text catalogue block", entries * sizeof(T));
    return std::unique_ptr<T[]>(data);
}

// Copies one column out of the blocks into its final array and frees it there.
template <typename T, typename Reserve>
std::vector<T> gather(RecordBlocks& blocks, std::unique_ptr<T[]> RecordBlock::*column,
                      Reserve reserve, const char* place) {
    // The blocks' `used` counts must add up to `count`, as the output is sized by it.
    const size_t n = static_cast<size_t>(blocks.count);
    // Counted before any block is freed, since the new array and the old column exist together and
    // that is the peak.
    note_bytes(blocks, static_cast<int64_t>(n * sizeof(T)));
    std::vector<T> out = reserve(n, place);
    size_t at = 0;
    for (RecordBlock& block : blocks.list) {
        std::copy_n((block.*column).get(), block.used, out.data() + at);
        at += block.used;
        (block.*column).reset();
        // Subtracts the capacity, not the used entries, to match what add_record_block counted.
        note_bytes(blocks, -static_cast<int64_t>(block.capacity * sizeof(T)));
    }
    return out;
}

}  // namespace

void note_bytes(RecordBlocks& blocks, int64_t change) {
    blocks.bytes_alive = static_cast<uint64_t>(static_cast<int64_t>(blocks.bytes_alive) + change);
    blocks.peak_bytes = std::max(blocks.peak_bytes, blocks.bytes_alive);
}

void add_record_block(RecordBlocks& blocks) {
    try {
        // Room in the list is made first, so the push_back below needs no allocation.
        blocks.list.reserve(blocks.list.size() + 1);
    } catch (const std::bad_alloc&) {
        throw_allocation_failure("text catalogue block list",
                                 (blocks.list.size() + 1) * sizeof(RecordBlock));
    }
    // Each block doubles the last one's capacity up to the maximum, so large catalogues need few
    // blocks.
    const size_t capacity = blocks.list.empty()
                                ? kFirstBlockEntries
                                : std::min(2 * blocks.list.back().capacity, kMaxBlockEntries);
    RecordBlock block;
    block.capacity = capacity;
    block.mass = block_array<double>(capacity);
    block.x = block_array<double>(capacity);
    block.y = block_array<double>(capacity);
    block.z = block_array<double>(capacity);
    if (blocks.with_id) block.id = block_array<int64_t>(capacity);
    blocks.list.push_back(std::move(block));
    note_bytes(blocks, static_cast<int64_t>(capacity * (blocks.with_id ? 5 : 4) * sizeof(double)));
}

void gather_records(RecordBlocks& blocks, ParticleSet& set) {
    set.count = blocks.count;
    set.mass = gather(blocks, &RecordBlock::mass, reserve_reals, "text catalogue (mass)");
    set.x = gather(blocks, &RecordBlock::x, reserve_reals, "text catalogue (x)");
    set.y = gather(blocks, &RecordBlock::y, reserve_reals, "text catalogue (y)");
    set.z = gather(blocks, &RecordBlock::z, reserve_reals, "text catalogue (z)");
    if (blocks.with_id) {
        set.id64 = gather(blocks, &RecordBlock::id, reserve_integers64, "text catalogue (id)");
    }
}
