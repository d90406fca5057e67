// The web server's admission policy on a clock of its own: which waiting
// request gets a slot and whose gives way, and which answers the budgets
// hold or refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "net/peer_admission.h"

namespace {

constexpr uint64_t KB = 1024;
constexpr uint64_t MB = 1024 * KB;

// A connection as the server keeps it, for the policy.
struct slot {
    std::string group;
    peer_admission_entry e = {};
};

struct admission_run {
    peer_admission a;
    std::deque<slot> slots;
    uint64_t now = 100000;

    ~admission_run()
    {
        for (slot &s : slots)
            peer_admission_leave(&a, &s.e);
    }

    slot &join(const std::string &group)
    {
        slots.emplace_back();
        slot &s = slots.back();
        s.group = group;
        peer_admission_join(&a, &s.e, group.c_str(), &s);
        return s;
    }

    // A slot given ago_ms before now, in an earlier round.
    slot &seated(const std::string &group, uint64_t ago_ms, peer_admission_phase phase)
    {
        slot &s = join(group);
        peer_admission_seat(&a, &s.e, now - ago_ms);
        s.e.seated_round = a.round - 1;
        peer_admission_set_phase(&a, &s.e, phase);
        return s;
    }

    int index_of(const peer_admission_entry *e) const
    {
        for (size_t i = 0; i < slots.size(); i++)
            if (&slots[i].e == e)
                return (int)i;
        return -1;
    }
};

// How an answer under way stands at now.
enum standing {
    KEEPS_RATE,  // its peer's system takes bytes as they come
    BEHIND,      // nothing taken for 20 s: behind its minimum rate
};

void stand(peer_admission_entry *e, standing how, uint64_t total, uint64_t now)
{
    switch (how) {
    case KEEPS_RATE:
        transfer_pace_start(&e->pace, now - 1000, total, 0);
        transfer_pace_update(&e->pace, now, MB);
        break;
    case BEHIND:
        transfer_pace_start(&e->pace, now - 20000, total, 0);
        break;
    }
    e->last_progress = how == BEHIND ? now - 20000 : now;
}

// What the answers under way hold and refuse, with a new answer or with
// none (what is past the budgets otherwise).
TEST(PeerAdmission, TheBudgetsHoldTheAnswersUnderWayAndRefuseOrMakeRoom)
{
    struct answer {
        const char *group;
        uint64_t held;
        standing how;
    };
    struct row {
        const char *name;
        std::vector<answer> under_way;  // oldest first
        const char *asker;              // null: nobody asks, the budgets are kept
        uint64_t want;
        bool room;
        std::vector<int> leaving;  // indexes into under_way, in the order they go
    };
    const row rows[] = {
        {"beside the answers under way", {{"a", 30 * MB, KEEPS_RATE}, {"b", 30 * MB, KEEPS_RATE},
                                          {"c", 30 * MB, KEEPS_RATE}}, "d", 31 * MB, true, {}},
        {"past the budget in all: refused, nothing goes",
         {{"a", 30 * MB, KEEPS_RATE}, {"b", 30 * MB, KEEPS_RATE}, {"c", 30 * MB, KEEPS_RATE}, {"d", 30 * MB, KEEPS_RATE}},
         "e", 31 * MB, false, {}},
        {"past its own peer's budget: refused, its first stays", {{"a", 20 * MB, KEEPS_RATE}}, "a", 20 * MB, false, {}},
        {"an answer alone may pass a peer's budget", {}, "a", 40 * MB, true, {}},
        {"those behind their rate make room, the newest first",
         {{"a", 30 * MB, BEHIND}, {"b", 30 * MB, BEHIND}, {"c", 30 * MB, KEEPS_RATE}, {"d", 30 * MB, KEEPS_RATE}}, "e",
         31 * MB, true, {1}},
        {"what cannot make room stays",
         {{"a", 30 * MB, BEHIND}, {"b", 30 * MB, KEEPS_RATE}, {"c", 30 * MB, KEEPS_RATE}, {"d", 30 * MB, KEEPS_RATE}},
         "e", 60 * MB, false, {}},
        {"only a peer's own answers make room in its budget",
         {{"a", 20 * MB, KEEPS_RATE}, {"b", 20 * MB, BEHIND}}, "a", 20 * MB, false, {}},
        {"nobody asking: past the budget those behind go, the newest first",
         {{"a", 100 * MB, KEEPS_RATE}, {"b", 20 * MB, BEHIND}, {"c", 20 * MB, BEHIND}}, nullptr, 0, true, {2}},
    };
    for (const row &r : rows) {
        admission_run run;
        for (size_t i = 0; i < r.under_way.size(); i++) {
            const answer &w = r.under_way[i];
            slot &s = run.seated(w.group, 30000, PEER_ADMISSION_ANSWER);
            s.e.held = w.held;
            s.e.answered_at = run.now - 25000 + i;
            stand(&s.e, w.how, w.held + 10 * MB, run.now);
        }
        std::vector<peer_admission_leaving> leaving;
        bool room = true;
        if (r.asker) {
            slot &asker = run.seated(r.asker, 100, PEER_ADMISSION_AWAITING);
            room = peer_admission_answer_room(&run.a, &asker.e, r.want, run.now, &leaving);
        } else {
            peer_admission_keep_budgets(&run.a, run.now, &leaving);
        }
        EXPECT_EQ(room, r.room) << r.name;
        std::vector<int> gone;
        for (const peer_admission_leaving &l : leaving) {
            gone.push_back(run.index_of(l.e));
            EXPECT_EQ(l.e->phase, PEER_ADMISSION_GONE) << r.name;
        }
        EXPECT_EQ(gone, r.leaving) << r.name;
        for (size_t i = 0; i < r.under_way.size(); i++) {
            bool left = std::find(gone.begin(), gone.end(), (int)i) != gone.end();
            EXPECT_EQ(run.slots[i].e.phase, left ? PEER_ADMISSION_GONE : PEER_ADMISSION_ANSWER) << r.name << " " << i;
        }
    }
}

// How a slot stands when a waiting request asks for one.
enum holding_as {
    SETTLED,      // its request is with the game, given 2 s ago
    LATE_HEAD,    // its head still comes 200 ms after its slot
    COMING_HEAD,  // its head comes, its slot given 50 ms ago
    IDLE,         // its answer's peer took nothing for 4 s, banked
    IDLE_LONGER,  // the same for 8 s
    SLOW,         // its answer is behind its minimum rate
    FRESH,        // given in this round
};

void hold_as(admission_run &run, const std::string &group, holding_as how)
{
    uint64_t now = run.now;
    switch (how) {
    case SETTLED:
        run.seated(group, 2000, PEER_ADMISSION_AWAITING);
        return;
    case LATE_HEAD:
        run.seated(group, 200, PEER_ADMISSION_HEAD);
        return;
    case COMING_HEAD:
        run.seated(group, 50, PEER_ADMISSION_HEAD);
        return;
    case FRESH:
        run.seated(group, 0, PEER_ADMISSION_HEAD).e.seated_round = run.a.round;
        return;
    default:
        break;
    }
    slot &s = run.seated(group, 30000, PEER_ADMISSION_ANSWER);
    uint64_t idle = how == IDLE_LONGER ? 8000 : 4000;
    if (how == SLOW) {
        stand(&s.e, BEHIND, 20 * MB, now);
    } else {
        transfer_pace_start(&s.e.pace, now - idle - 100, 20 * MB, 0);
        transfer_pace_update(&s.e.pace, now - idle, MB);
    }
    s.e.last_progress = now - idle;
}

// Which connection gives its slot to a waiting request whose request has
// arrived whole.
TEST(PeerAdmission, AWaitingRequestTakesTheSlotOfOneThatGivesWay)
{
    struct holder {
        std::string group;
        int count;
        holding_as how;
    };
    struct row {
        const char *name;
        std::vector<holder> slots;  // given oldest first
        const char *asker;
        bool seated;
        int gives;  // the slot (index, oldest first) that gives way; -1: none
        bool own;
    };
    std::vector<holder> one_each;
    for (int i = 0; i < PEER_ADMISSION_SLOTS - 1; i++)
        one_each.push_back({"10.0.0." + std::to_string(i), 1, IDLE});
    auto with = [&](holder h) {
        std::vector<holder> all = one_each;
        all.push_back(h);
        return all;
    };
    const row rows[] = {
        {"a free slot: nobody gives way", {{"a", 1, SETTLED}}, "b", true, -1, false},
        {"its peer at its share: its own that moved nothing longest", {{"a", 5, IDLE}, {"a", 1, IDLE_LONGER},
                                                                      {"a", 26, IDLE}}, "a", true, 5, true},
        {"every slot taken: of a peer holding more, a late head first",
         {{"a", 31, SETTLED}, {"b", 31, SETTLED}, {"b", 1, SLOW}, {"a", 1, LATE_HEAD}, {"c", 32, SETTLED},
          {"d", 32, SETTLED}}, "e", true, 63, false},
        {"every slot taken: then the one furthest behind",
         {{"a", 32, SETTLED}, {"b", 31, SETTLED}, {"c", 1, IDLE_LONGER}, {"b", 1, SLOW}, {"c", 31, SETTLED},
          {"d", 32, SETTLED}}, "e", true, 64, false},
        {"peers holding no more than the asker's keep theirs while its own slot is unsettled",
         with({"x", 1, COMING_HEAD}), "x", false, -1, false},
        {"any peer's gives way once every slot of the asker's peer is settled", with({"x", 1, SETTLED}), "x", true, 0,
         false},
        {"a slot given in this round gives way to no one", {{"a", 32, FRESH}}, "a", false, -1, false},
    };
    for (const row &r : rows) {
        admission_run run;
        peer_admission_next_round(&run.a);
        for (const holder &h : r.slots)
            for (int i = 0; i < h.count; i++)
                hold_as(run, h.group, h.how);
        slot &asker = run.join(r.asker);
        peer_admission_set_phase(&run.a, &asker.e, PEER_ADMISSION_WAITING);
        std::vector<peer_admission_seating> seated = peer_admission_seat_waiting(&run.a, {&asker.e}, run.now);
        ASSERT_EQ(seated.size(), r.seated ? 1u : 0u) << r.name;
        EXPECT_EQ(asker.e.phase, r.seated ? PEER_ADMISSION_HEAD : PEER_ADMISSION_WAITING) << r.name;
        if (!r.seated)
            continue;
        EXPECT_EQ(run.index_of(seated[0].gave_way.e), r.gives) << r.name;
        EXPECT_EQ(seated[0].own, r.own) << r.name;
        if (r.gives >= 0) {
            EXPECT_EQ(run.slots[(size_t)r.gives].e.phase, PEER_ADMISSION_GONE) << r.name;
        }
        EXPECT_LE(run.a.serving, PEER_ADMISSION_SLOTS) << r.name;
    }
}

}  // namespace
