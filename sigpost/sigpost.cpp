// The library's entry: the export table by ordinal, the platform exit entry
// and the introspection used by tools and tests.  The store is attached when
// the library is loaded (store.cpp).
#include <cstring>

#include "errors.h"
#include "family.h"
#include "queue.h"
#include "store.h"

using namespace sigpost;

namespace
{

// Turns any export's function pointer into a plain pointer, so that one array can hold exports
// whose signatures all differ.
template <class F> void *addr(F *f)
{
    return reinterpret_cast<void *>(f);
}

// Ordinal -> export; unassigned ordinals stay null.
struct ExportTable {
    // Eighty-four slots make ordinal 83 (WEP) the highest index. Gaps such as 0, 19, 36 to 39, 49,
    // 54 to 60 and 69 stay null, and sigpost_export reports them as unassigned.
    void *at[84] = {};
    ExportTable()
    {
        at[1] = addr(DIGMSGCREATE);
        at[2] = addr(DIGMSGRETURNNEXTINX);
        at[3] = addr(DIGMSGSETNEXTINX);
        at[4] = addr(DIGMSGSETVALUE);
        at[5] = addr(DIGMSGQUERYVALUE);
        at[6] = addr(DIGMSGADDITEM);
        at[7] = addr(DIGMSGREMOVEITEM);
        at[8] = addr(DIGMSGDESTROY);
        at[9] = addr(DIGMSGGETVALUE);
        at[10] = addr(POSMSGCREATE);
        at[11] = addr(POSMSGDESTROY);
        at[12] = addr(POSMSGRETURNNEXTINX);
        at[13] = addr(POSMSGSETNEXTINX);
        at[14] = addr(POSMSGSETVALUE);
        at[15] = addr(POSMSGQUERYVALUE);
        at[16] = addr(POSMSGADDITEM);
        at[17] = addr(POSMSGREMOVEITEM);
        at[18] = addr(POSMSGGETVALUE);
        at[20] = addr(LCDMSGCREATE);
        at[21] = addr(LCDMSGDESTROY);
        at[22] = addr(LCDMSGSETNEXTINX);
        at[23] = addr(LCDMSGRETURNNEXTINX);
        at[24] = addr(LCDMSGSETVALUE);
        at[25] = addr(LCDMSGSETSTRING);
        at[26] = addr(LCDMSGQUERYVALUE);
        at[27] = addr(LCDMSGADDITEM);
        at[28] = addr(LCDMSGREMOVEITEM);
        at[29] = addr(LCDMSGGETVALUE);
        at[30] = addr(LCDMSGTESTITEM);
        at[31] = addr(KBDMSGCREATE);
        at[32] = addr(KBDMSGDESTROY);
        at[33] = addr(KBDMSGSETVALUE);
        at[34] = addr(KBDMSGGETVALUE);
        at[35] = addr(KBDMSGTESTGETVALUE);
        at[40] = addr(ANAMSGCREATE);
        at[41] = addr(ANAMSGDESTROY);
        at[42] = addr(ANAMSGSETNEXTINX);
        at[43] = addr(ANAMSGRETURNNEXTINX);
        at[44] = addr(ANAMSGSETVALUE);
        at[45] = addr(ANAMSGQUERYVALUE);
        at[46] = addr(ANAMSGADDITEM);
        at[47] = addr(ANAMSGREMOVEITEM);
        at[48] = addr(ANAMSGGETVALUE);
        at[50] = addr(DIGMSGSETNAME);
        at[51] = addr(DIGMSGGETNAME);
        at[52] = addr(POSMSGSETNAME);
        at[53] = addr(POSMSGGETNAME);
        at[61] = addr(COMMSGCREATE);
        at[62] = addr(COMMSGDESTROY);
        at[63] = addr(COMMSGSETINVALUE);
        at[64] = addr(COMMSGGETINVALUE);
        at[65] = addr(COMMSGTESTGETINVALUE);
        at[66] = addr(COMMSGSETOUTVALUE);
        at[67] = addr(COMMSGGETOUTVALUE);
        at[68] = addr(COMMSGTESTGETOUTVALUE);
        at[70] = addr(ULTRAMSGCREATE);
        at[71] = addr(ULTRAMSGDESTROY);
        at[72] = addr(ULTRAMSGRETURNNEXTINX);
        at[73] = addr(ULTRAMSGSETNEXTINX);
        at[74] = addr(ULTRAMSGSETVALUE);
        at[75] = addr(ULTRAMSGQUERYVALUE);
        at[76] = addr(ULTRAMSGADDITEM);
        at[77] = addr(ULTRAMSGREMOVEITEM);
        at[78] = addr(ULTRAMSGGETVALUE);
        at[79] = addr(ULTRAMSGSETNAME);
        at[80] = addr(ULTRAMSGGETNAME);
        at[81] = addr(ULTRAMSGGETSTROBE);
        at[82] = addr(ULTRAMSGSETSTROBE);
        at[83] = addr(WEP);
    }
};

// Built once, during static initialisation when the library is loaded, so every slot is filled
// before any export can be looked up.
const ExportTable kExports;

// The cast to unsigned makes a negative value wrap to a huge number, so one comparison rejects
// both ends. For example, -1 becomes far above SIGPOST_FAMILY_COUNT (5).
bool valid_family(sigpost_family f)
{
    return unsigned(f) < unsigned(SIGPOST_FAMILY_COUNT);
}

} // namespace

extern "C" {

// Has an empty body: it exists so that ordinal 83 has an entry.
SIGPOST_API void WEP(int16_t) {}

SIGPOST_API void *sigpost_export(int ordinal)
{
    // The range test runs before the array is read, and a null slot inside the range fails the
    // same way. For example, ordinal 19 and ordinal 84 both give SIGPOST_EINVAL and null.
    if (ordinal < 0 || ordinal >= int(std::size(kExports.at)) || !kExports.at[ordinal]) {
        fail(SIGPOST_EINVAL, __func__, "no export has ordinal %d", ordinal);
        return nullptr;
    }
    // A successful lookup clears the thread's last error, following the header's rule for every
    // export.
    set_ok();
    return kExports.at[ordinal];
}

SIGPOST_API int sigpost_family_get_info(sigpost_family family, sigpost_family_info *out)
{
    if (!out || !valid_family(family)) {
        // A null out is reported before an unknown family, so the text names the argument that
        // made the call fail.
        fail(SIGPOST_EINVAL, __func__, "%s", out ? "no such family" : "no result record");
        return -1;
    }
    reap_dead();
    // A false Guard ends the call with -1 before out is written. The Guard is given the export's
    // name for its error.
    Guard g(__func__);
    if (!g) return -1;
    const Fam f = Fam(family);
    const FamState st = fam_state(f);
    out->next_index = st.next;
    out->created = st.created;
    // While a family is not created, size and subscriptions read as 0 rather than whatever the
    // segment still holds. next_index is passed through as is, so -1 still marks a family that was
    // never created.
    out->size = st.created ? st.size : 0;
    out->subscriptions = st.created ? S().h.fam[f].subscriptions : 0;
    return 0;
}

SIGPOST_API int sigpost_family_subscribers(sigpost_family family, TObjInx index)
{
    if (!valid_family(family)) {
        fail(SIGPOST_EINVAL, __func__, "no such family");
        return -1;
    }
    reap_dead();
    Guard g(__func__);
    // fam_ready does the family exports' checks (created, index in range), so this call fails with
    // the same errors they give.
    if (!g || !fam_ready(Fam(family), index, __func__)) return -1;
    return int(list_count(Fam(family), index));
}

SIGPOST_API int sigpost_queue_length(sigpost_queue queue)
{
    if (unsigned(queue) >= unsigned(SIGPOST_QUEUE_COUNT)) {
        fail(SIGPOST_EINVAL, __func__, "no such queue");
        return -1;
    }
    Guard g(__func__);
    if (!g) return -1;
    // Unlike the family calls, this one reads the queue without calling reap_dead first.
    const QueueMeta &m = S().h.queue[queue];
    if (!m.created) {
        fail(SIGPOST_ENOTCREATED, __func__, "the queue does not exist (not created or destroyed)");
        return -1;
    }
    // head and tail only count upward, so their difference is the number of bytes waiting. For
    // example, head 10 and tail 13 give 3.
    return int(m.tail - m.head);
}

SIGPOST_API size_t sigpost_queue_write(sigpost_queue queue, const void *buf, size_t n)
{
    // n of 0 is accepted with a null buf. Only a nonzero n needs bytes, so queue_write gets a
    // usable pointer whenever it will copy anything.
    if (unsigned(queue) >= unsigned(SIGPOST_QUEUE_COUNT) || (n && !buf)) {
        fail(SIGPOST_EINVAL, __func__, "%s", n && !buf ? "no bytes" : "no such queue");
        return 0;
    }
    return queue_write(Queue(queue), buf, n, __func__);
}

SIGPOST_API size_t sigpost_queue_read(sigpost_queue queue, void *buf, size_t n)
{
    if (unsigned(queue) >= unsigned(SIGPOST_QUEUE_COUNT) || (n && !buf)) {
        fail(SIGPOST_EINVAL, __func__, "%s", n && !buf ? "no buffer" : "no such queue");
        return 0;
    }
    return queue_read(Queue(queue), buf, n, __func__);
}

SIGPOST_API int sigpost_store_get_info(sigpost_store_info *out)
{
    if (!out) {
        fail(SIGPOST_EINVAL, __func__, "no result record");
        return -1;
    }
    reap_dead();
    Guard g(__func__);
    if (!g) return -1;
    uint32_t procs = 0;
    // A slot counts as an attached program when its state is nonzero.
    for (const auto &p : S().procs)
        procs += p.state ? 1 : 0;
    out->processes = procs;
    out->windows = S().h.windows_live;
    out->posts_failed = S().h.posts_failed;
    out->sends_failed = S().h.sends_failed;
    return 0;
}

SIGPOST_API int sigpost_store_get_programs(sigpost_program_info *out, int max)
{
    if (max < 0 || (max > 0 && !out)) {
        fail(SIGPOST_EINVAL, __func__, "no result records");
        return -1;
    }
    reap_dead();
    Guard g(__func__);
    if (!g) return -1;
    // n keeps counting past max, so the caller learns the total and can call again with room for
    // all of them. For example, with max 2 and 5 programs attached, two records are filled and 5
    // is returned.
    int n = 0;
    for (const ProcSlot &p : S().procs) {
        if (!p.state) continue;
        // responding is the reverse of the slot's atomic stalled flag, which is read once per
        // program.
        if (n < max)
            out[n] = sigpost_program_info{p.pid,           p.windows, p.nodes, uint8_t(p.stalled.load() ? 0 : 1),
                                          p.skipped, p.sends_refused};
        ++n;
    }
    return n;
}

SIGPOST_API const char *sigpost_store_error(void)
{
    // Unlike sigpost_store_name, this call neither sets nor clears the last error.
    return attach_error();
}

SIGPOST_API const char *sigpost_store_name(void)
{
    // The name is always available, so the call cannot fail and clears the last error.
    set_ok();
    return store_name_str();
}

} // extern "C"
