/*
 * Builds the member lists by walking the rules once and scanning the whole group list for each
 * rule. A map local to the call remembers the last link of each group touched.
 */
#include "rules_groups.h"

#include "fail.h"
#include "global_data.h"
#include "groups_reader.h"
#include "messages.h"
#include "region_allocator.h"

#include <unordered_map>

void fill_rules_groups_list(rule* rules, rules_group* groups, void* area) {
    // Last link of each group's member list, so appending stays linear.
    std::unordered_map<rules_group*, group_member_link*> tails;
    for (rule* r = rules; r != nullptr; r = r->next) {
        const int32_t group_id = r->group_id;
        if (group_id == 0)
            fail(MSG_RULE_ID_GROUP_0124, static_cast<unsigned long>(r->id));

        bool filed = false;
        // The scan goes on after a match, so two groups sharing an id each get their own link to
        // the rule.
        for (rules_group* g = groups; g != nullptr; g = g->next) {
            if (g->group_id != group_id) continue;
            auto* link = static_cast<group_member_link*>(
                brp_calloc(area, 1, static_cast<int32_t>(GROUP_MEMBER_LINK_SIZE)));
            if (link == nullptr)
                fail(MSG_RULES_GROUP_CREATION_0125);
            link->rule_record = r;
            // A tail still null after this walk means the group is empty and the link becomes its
            // head; with members A and B present, the tail starts at B.
            auto [it, first_visit] = tails.try_emplace(g, nullptr);
            if (first_visit) {
                // Members already present stay in front.
                for (group_member_link* l = g->members; l != nullptr; l = l->next) it->second = l;
            }
            if (it->second == nullptr)
                g->members = link;
            else
                it->second->next = link;
            it->second = link;
            filed = true;
        }
        if (!filed)
            fail(MSG_RULE_ID_GROUP_0126, static_cast<unsigned long>(r->id), static_cast<unsigned>(group_id));
    }
}
