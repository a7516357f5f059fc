// Notices and knowledge articles.

#include "panel_api.h"
#include "panel_paging.h"

#include <algorithm>

namespace kerravo::panel {

// A notice without a show field counts as visible; only an explicit 0 hides it.
HttpReply PanelApi::noticeFetch(Call &c) {
    std::vector<Json> shown;
    for (const Json &n : collection("notices"))
        if (n.is_object() && num(n, "show", 1) != 0)
            shown.push_back(n);
    // Sorting before paging puts the newest notices on the first page, and those with equal times
    // keep their stored order.
    std::stable_sort(shown.begin(), shown.end(), [](const Json &a, const Json &b) {
        return num(a, "created_at") > num(b, "created_at");
    });
    // This answer has no envelope in any dialect.
    return raw(pageOf(shown, c.params, 5));
}

HttpReply PanelApi::knowledgeFetch(Call &c) {
    // The mere presence of id selects the single-article answer, so an unreadable id fails instead
    // of falling back to the list. A hidden article gives the same error as a missing one, and the
    // language filter doesn't apply here.
    if (c.params.contains("id")) {
        auto id = integer(c.params, "id");
        Json *article = id ? findById("knowledge", *id) : nullptr;
        if (!article || num(*article, "show", 1) == 0)
            return fail("文章不存在");
        return ok(without(*article, {"show", "sort"}));
    }
    const std::string language = filled(c.params, "language").value_or("zh-CN");
    const std::string keyword = filled(c.params, "keyword").value_or("");
    Json grouped = Json::object();
    for (const Json &a : collection("knowledge")) {
        // Both the article and the request default to zh-CN, so articles without a language appear
        // in the default list.
        if (!a.is_object() || num(a, "show", 1) == 0 || text(a, "language").value_or("zh-CN") != language)
            continue;
        // The keyword may occur in the title or the body; the match is case-sensitive.
        if (!keyword.empty() && text(a, "title").value_or("").find(keyword) == std::string::npos &&
            text(a, "body").value_or("").find(keyword) == std::string::npos)
            continue;
        const std::string category = text(a, "category").value_or("");
        Json item{{"id", a.value("id", Json(0))},
                  {"category", category},
                  {"title", a.value("title", Json(""))},
                  {"updated_at", a.value("updated_at", Json(0))}};
        // XBoard's list items carry their body too.
        if (dialect_ == Dialect::XBoard)
            item["body"] = a.value("body", Json(""));
        // The first article of a category creates its array. Articles without a category are
        // gathered under an empty key.
        grouped[category].push_back(item);
    }
    // An empty grouping comes out as a list, as the panels send it.
    return ok(grouped.empty() ? Json::array() : grouped);
}

} // namespace kerravo::panel
