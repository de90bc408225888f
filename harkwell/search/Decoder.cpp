/*
 * Runs the search one frame at a time: step updates the instances of each level, passes the best
 * exit of a level on as the entry of the next, and then prunes. What a path has passed through is
 * kept in counted trace nodes held by state_trace and m_level_trace. best_word reads the winner
 * from the slot after the last level, and run_length reads the per-frame record of the best level.
 * reset must come before the first step of a session, and best_word before release_traces.
 */
#include "Decoder.h"

#include <algorithm>
#include <cstring>

namespace harkwell {

namespace {

constexpr int64_t SCORE_CLAMP = int64_t(1) << 30;

// Sums are taken in 64 bits and stored clamped, so no model file can overflow the search.
inline int32_t clamp_score(int64_t value) { return static_cast<int32_t>(std::clamp(value, -SCORE_CLAMP, SCORE_CLAMP)); }

Hmm const* find_model(ModelSet const& set, char const* name)
{
    for (Hmm const& hmm : set.models) {
        if (hmm.name == name)
            return &hmm;
    }
    return nullptr;
}

} // namespace

// Instances and trace records point into m_models.models, so that vector must not grow or be
// reordered afterwards. The word level has room for the model count less two: four models leave
// room for two words.
Decoder::Decoder(ModelSet models, int oov_penalty, int beam, std::string const& lead_name, std::string const& trail_name)
    : m_models(std::move(models))
    , m_beam(beam * SCORE_UNIT)
{
    for (Hmm& hmm : m_models.models) {
        if (hmm.name.compare(0, 3, "oov") == 0 && oov_penalty != DEFAULT_OOV_PENALTY)
            hmm.penalty = oov_penalty * SCORE_UNIT;
    }
    m_lead = find_model(m_models, lead_name.c_str());
    m_trail = find_model(m_models, trail_name.c_str());
    m_word_room = m_models.models.size() > 2 ? m_models.models.size() - 2 : 0;
    reset(nullptr);
}

// With no state reachable and no trace, the first update can fill a state only through the entry
// score.
Decoder::Instance Decoder::make_instance(Hmm const* hmm) const
{
    Instance instance;
    instance.hmm = hmm;
    instance.state_score.assign(hmm->states(), SCORE_IMPOSSIBLE);
    instance.state_trace.assign(hmm->states(), NO_NODE);
    return instance;
}

// A word given twice gets two instances and uses up two places. Without a lead model no path can
// ever start, because only the leading silence level begins with a score of 0.
void Decoder::reset(char const* const* words)
{
    release_traces();
    auto& word_level = m_levels[index(Level::Word)];
    word_level.clear();
    for (; words && *words; ++words) {
        Hmm const* hmm = find_model(m_models, *words);
        if (hmm && word_level.size() < m_word_room)
            word_level.push_back(make_instance(hmm));
    }
    auto& lead_level = m_levels[index(Level::LeadingSilence)];
    auto& trail_level = m_levels[index(Level::TrailingSilence)];
    lead_level.clear();
    trail_level.clear();
    if (m_lead)
        lead_level.push_back(make_instance(m_lead));
    if (m_trail)
        trail_level.push_back(make_instance(m_trail));
    m_best_level.fill(Level::LeadingSilence);
    m_level_score = {0, SCORE_IMPOSSIBLE, SCORE_IMPOSSIBLE, SCORE_IMPOSSIBLE};
    m_level_trace.fill(NO_NODE);
}

// States are visited downwards and updated in place: for j < i state_score[j] still holds the
// previous frame's value, for j > i (models that are not left-to-right) this frame's.
void Decoder::update(Instance& instance, int32_t entry_score, int entry_trace, int32_t const* features)
{
    // entry_score and entry_trace belong to the best path that left the level before on the
    // previous frame. The model's penalty is added only on entry, so a path pays it once per model
    // and not per frame.
    Hmm const& hmm = *instance.hmm;
    int const n = hmm.states();
    instance.best_state = SCORE_MAX_START;
    for (int i = n - 1; i >= 0; --i) {
        int64_t cand = int64_t(entry_score) + hmm.entry[i] + hmm.penalty;
        int from = entry_trace;
        std::vector<int32_t> const& row = hmm.trans[i];
        for (int j = hmm.left_to_right ? i : n - 1; j >= 0; --j) {
            int64_t const v = int64_t(instance.state_score[j]) + row[j];
            // On a tie the entry, or the higher-numbered state, wins.
            if (v > cand) {
                cand = v;
                from = instance.state_trace[j];
            }
        }
        if (cand > SCORE_IMPOSSIBLE) {
            instance.state_score[i] = clamp_score(cand + mixture_score(hmm.mixtures[i], features));
            assign(instance.state_trace[i], from);
            instance.best_state = std::max(instance.best_state, instance.state_score[i]);
        }
    }
    // The exit uses the scores just computed for this frame. exit_trace is copied without counting
    // a reference, so it is valid only while the state it came from holds the node.
    instance.exit_score = SCORE_IMPOSSIBLE;
    instance.exit_trace = NO_NODE;
    std::vector<int32_t> const& exit_row = hmm.trans[n];
    for (int j = 0; j < n; ++j) {
        int64_t const v = int64_t(exit_row[j]) + instance.state_score[j];
        if (v > instance.exit_score) {
            instance.exit_score = clamp_score(v);
            instance.exit_trace = instance.state_trace[j];
        }
    }
}

void Decoder::step(int32_t const* features, int frame)
{
    int32_t best = SCORE_MAX_START;
    int best_level = 0;
    // Levels run from last to first because each one writes the entry of the next. The later level
    // has by then used the previous frame's entry, so a path cannot cross two levels in one frame.
    for (int level = LEVEL_COUNT - 1; level >= 0; --level) {
        Instance* best_exit = nullptr;
        for (Instance& instance : m_levels[level]) {
            update(instance, m_level_score[level], m_level_trace[level], features);
            // A tie between levels goes to the later one, which is visited first.
            if (instance.best_state > best) {
                best = instance.best_state;
                best_level = level;
            }
            if (!best_exit || instance.exit_score > best_exit->exit_score)
                best_exit = &instance;
        }
        if (best_exit) {
            m_level_score[level + 1] = best_exit->exit_score;
            // new_node copies the records at once, before prune can release the state that holds
            // exit_trace.
            assign(m_level_trace[level + 1], new_node(best_exit->exit_trace, best_exit->hmm, frame));
        } else {
            m_level_score[level + 1] = SCORE_IMPOSSIBLE;
            release(m_level_trace[level + 1]);
        }
    }
    m_best_level[frame % BEST_LEVEL_FRAMES] = static_cast<Level>(best_level);
    prune(best);
    m_level_score[index(Level::LeadingSilence)] = SCORE_IMPOSSIBLE; // only the first frame can start a path
}

// Subtracting the best score makes the best state 0 after each frame, so scores do not drift down
// over a long session. m_beam is the lowest score kept: with a best of -7000, a state at -7300
// becomes -300 and stays if m_beam is below that.
void Decoder::prune(int32_t best)
{
    for (auto& level : m_levels) {
        for (Instance& instance : level) {
            for (size_t i = 0; i < instance.state_score.size(); ++i) {
                int32_t const score = clamp_score(int64_t(instance.state_score[i]) - best);
                if (score < m_beam) {
                    instance.state_score[i] = SCORE_PRUNED;
                    release(instance.state_trace[i]);
                } else {
                    instance.state_score[i] = score;
                }
            }
            int32_t const exit = clamp_score(int64_t(instance.exit_score) - best);
            instance.exit_score = exit < m_beam ? SCORE_PRUNED : exit;
        }
    }
    for (int k = LEVEL_COUNT; k >= 0; --k) {
        m_level_score[k] = clamp_score(int64_t(m_level_score[k]) - best);
        // A level entry keeps its score here; only its trace is given up.
        if (m_level_score[k] <= m_beam)
            release(m_level_trace[k]);
    }
}

// Returns a node with no references yet, so the caller must pass it to assign. When the parent
// already has 4 records, the newest 3 are copied and the oldest is dropped.
int Decoder::new_node(int from, Hmm const* model, int frame)
{
    int index;
    if (!m_free_nodes.empty()) {
        index = m_free_nodes.back();
        m_free_nodes.pop_back();
    } else {
        index = static_cast<int>(m_nodes.size());
        m_nodes.emplace_back();
    }
    TraceNode& node = m_nodes[index];
    node = TraceNode {};
    node.records[0] = {model, frame};
    node.record_count = 1;
    if (from != NO_NODE) {
        // The parent is looked up only now because emplace_back may have moved the nodes.
        TraceNode const& parent = m_nodes[from];
        int const copied = std::min(parent.record_count, MAX_RECORDS - 1);
        std::copy_n(parent.records.begin(), copied, node.records.begin() + 1);
        node.record_count += copied;
    }
    return index;
}

// The new reference is counted before the old one is released. In a self-loop both are the same
// node, and releasing first could put it on the free list while still in use.
void Decoder::assign(int& slot, int node)
{
    if (node != NO_NODE)
        ++m_nodes[node].references;
    release(slot);
    slot = node;
}

void Decoder::release(int& slot)
{
    if (slot != NO_NODE && --m_nodes[slot].references == 0)
        m_free_nodes.push_back(slot);
    slot = NO_NODE;
}

// All nodes go at once, so the slots are overwritten without counting. No index may survive this,
// or it would point into an empty vector.
void Decoder::release_traces()
{
    for (auto& level : m_levels) {
        for (Instance& instance : level) {
            std::fill(instance.state_trace.begin(), instance.state_trace.end(), NO_NODE);
            instance.exit_trace = NO_NODE;
        }
    }
    m_level_trace.fill(NO_NODE);
    m_nodes.clear();
    m_free_nodes.clear();
}

// A path through the whole network has the records trailing silence, word, leading silence, so
// index 1 is the word only for the slot after the last level.
char const* Decoder::second_word(int node) const
{
    if (node == NO_NODE || m_nodes[node].record_count < 2)
        return nullptr;
    return m_nodes[node].records[1].model->name.c_str();
}

// The word of a complete path is the second record of its trace: the newest is the trailing
// silence it left last.
char const* Decoder::best_word(int frame, Decision decision) const
{
    if (decision == Decision::None)
        return nullptr;
    int best = 0;
    for (int k = 1; k <= LEVEL_COUNT; ++k) {
        if (m_level_score[k] > m_level_score[best])
            best = k;
    }
    if (best == LEVEL_COUNT) {
        if (char const* word = second_word(m_level_trace[LEVEL_COUNT]))
            return word;
    }
    // The second modulo keeps frame 0 in range: -1 becomes 255, which holds leading silence after
    // a reset.
    int const previous = ((frame - 1) % BEST_LEVEL_FRAMES + BEST_LEVEL_FRAMES) % BEST_LEVEL_FRAMES;
    bool const past_word = best >= static_cast<int>(index(Level::TrailingSilence));
    if (decision == Decision::OrTrailingSilence && past_word
        && m_best_level[previous] != Level::LeadingSilence)
        return second_word(m_level_trace[LEVEL_COUNT]);
    return nullptr;
}

// For frames whose best levels are leading, word, trailing, trailing, the trailing run at frame 3
// is 2 and the leading run is 0. The count stops at 256 because older entries have been
// overwritten.
int Decoder::run_length(int frame, Level level) const
{
    if (best_level(frame) != level)
        return 0;
    int count = 1;
    for (int f = frame - 1; f >= 0 && count < BEST_LEVEL_FRAMES; --f) {
        if (best_level(f) != level)
            break;
        ++count;
    }
    return count;
}

} // namespace harkwell
