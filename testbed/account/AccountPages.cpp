/*
 * Builds the account service's HTML pages as plain strings. Each page builder turns a Context into
 * card markup and hands it to layout, which adds the header with the user's number, the tab row
 * with the current tab marked, and the footer link to the help site. document then wraps the
 * result with the shared style sheet. Untrusted text such as the called number or a refusal reason
 * goes through escapeHtml before it is spliced in, and amounts go through money. page picks a
 * builder by its word, the two top-up answers reuse the payment form with a notice above it, and
 * parseAmount turns a typed amount into grosze for the service.
 */
#include "AccountPages.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace testbed::pages {
namespace {

// The skin's palette: the title bar's greens, the loading page's meadow, the frames'
// silvers, so the pages look like part of the program that shows them.
const char* const kStyle = R"(
* { box-sizing: border-box; }
html, body { margin: 0; padding: 0; }
body { background: #eef2e4; color: #2e351c; font: 12px Tahoma, "DejaVu Sans", sans-serif; }
a { color: #4e761c; }
.top { background: linear-gradient(#a8d068, #6a982c); color: #fff; padding: 14px 18px 12px;
       border-bottom: 1px solid #4e761c; }
.top h1 { margin: 0; font-size: 18px; letter-spacing: .3px; text-shadow: 0 1px 0 #4e761c; }
.top .who { float: right; margin-top: 3px; font-size: 12px; opacity: .95; }
.tabs { background: #dfe6cc; border-bottom: 1px solid #c8d4b0; padding: 0 12px; height: 31px; }
.tabs a { display: inline-block; padding: 8px 14px 7px; margin-top: 2px; color: #4e5230;
          text-decoration: none; border: 1px solid transparent; border-bottom: 0;
          border-radius: 5px 5px 0 0; }
.tabs a:hover { background: #eef2e4; }
.tabs a.on { background: #fff; color: #2e351c; font-weight: bold; border-color: #c8d4b0;
             position: relative; top: 1px; }
.main { padding: 16px 18px; }
.card { background: #fff; border: 1px solid #c8d4b0; border-radius: 6px; padding: 14px 16px;
        margin-bottom: 14px; }
.card h2 { margin: 0 0 10px; font-size: 13px; color: #4e761c; text-transform: uppercase;
           letter-spacing: .6px; }
.balance { font-size: 30px; font-weight: bold; color: #344f10; }
.balance small { font-size: 14px; color: #6c6f3d; font-weight: normal; }
.muted { color: #8a8d7a; }
.grid { display: flex; gap: 10px; }
.grid a { flex: 1; display: block; text-decoration: none; color: #2e351c; background: #f2f6e8;
          border: 1px solid #c8d4b0; border-radius: 6px; padding: 10px 12px; }
.grid a:hover { background: #d6ecb0; }
.grid b { display: block; color: #4e761c; margin-bottom: 3px; }
table { width: 100%; border-collapse: collapse; }
th { text-align: left; font-weight: bold; color: #6c6f3d; border-bottom: 1px solid #c8d4b0;
     padding: 5px 6px; }
td { padding: 6px; border-bottom: 1px solid #eef2e4; }
tr:nth-child(even) td { background: #f7f9f1; }
th.n, td.n { text-align: right; font-variant-numeric: tabular-nums; }
dl { margin: 0; display: grid; grid-template-columns: 150px 1fr; row-gap: 6px; }
dt { color: #6c6f3d; } dd { margin: 0; font-weight: bold; }
.amounts { display: flex; gap: 8px; margin-bottom: 12px; }
.amounts label { flex: 1; text-align: center; border: 1px solid #c8d4b0; border-radius: 6px;
                 padding: 9px 0; background: #f2f6e8; cursor: pointer; font-size: 14px; }
.amounts input { margin-right: 5px; }
input[type=text] { border: 1px solid #b5c48d; border-radius: 4px; padding: 5px 7px; width: 90px;
                   font: inherit; }
button { background: linear-gradient(#a8d068, #6a982c); color: #fff; font: bold 12px Tahoma,
         sans-serif; border: 1px solid #4e761c; border-radius: 4px; padding: 6px 18px;
         cursor: pointer; }
.ok { background: #e5f3cf; border-color: #8cb252; }
.bad { background: #fbe9e4; border-color: #e27a5f; color: #963422; }
.foot { padding: 0 18px 14px; color: #8a8d7a; font-size: 11px; }
)";

// One entry of the tab row: word is the page's query value and also what layout compares to mark
// the current tab; label is the visible text.
struct Tab {
    const char* word;
    const char* label;
};
// The order here is the order of the tabs on every page; a page word missing from this list would
// show no tab marked "on".
constexpr Tab kTabs[] = {{"myAccount", "Konto"},
                         {"myPayment", "Doładuj"},
                         {"myBilling", "Billing"},
                         {"myPriceList", "Cennik"}};

// A relative link, so it resolves against the page's own address and every tab stays on the
// service's host and scheme.
std::string link(const std::string& word) { return "tkphone.php?page=" + word; }

std::string money(int64_t cents) { return UserStore::formatCents(cents) + " PLN"; }

// Uses the server's local time zone; the longest result, 16 characters, fits the 32-byte buffer.
std::string when(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

// Minutes and zero-padded seconds, with minutes not capped at an hour: 125 gives "2:05" and 3600
// gives "60:00".
std::string duration(int seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
    return text;
}

// Only the title is escaped here; the body goes in as it stands, so callers escape their own
// pieces. The style is inlined because the service's Content-Security-Policy allows inline style
// and nothing else.
std::string document(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"pl\"><head><meta charset=\"utf-8\">"
           "<title>" +
           escapeHtml(title) + "</title><style>" + kStyle + "</style></head><body>" + body +
           "</body></html>\n";
}

// word selects the tab drawn as "on"; the user's number and the help URL are escaped because they
// are placed in text and in an attribute.
std::string layout(const std::string& word, const Context& c, const std::string& title,
                   const std::string& content) {
    std::string tabs;
    for (const Tab& tab : kTabs) {
        tabs += "<a href=\"" + link(tab.word) + "\"" + (word == tab.word ? " class=\"on\"" : "") +
                ">" + tab.label + "</a>";
    }
    return document(
        title + " - Vocari",
        "<div class=\"top\"><span class=\"who\">Użytkownik <b id=\"number\">" +
            escapeHtml(c.user.number) + "</b></span><h1>" + escapeHtml(title) +
            "</h1></div><div class=\"tabs\">" + tabs + "</div><div class=\"main\">" + content +
            "</div><div class=\"foot\">Vocari · konto prepaid · <a id=\"help\" href=\"" +
            escapeHtml(c.helpUrl) + "\">Pomoc i regulamin</a></div>");
}

// c.calls is newest first, so front() is the latest call; with no calls the "last call" field
// keeps its muted placeholder.
std::string accountPage(const Context& c) {
    std::string last = "<span class=\"muted\">jeszcze żadnego</span>";
    if (!c.calls.empty()) {
        const auto& call = c.calls.front();
        last = escapeHtml(call.called) + ", " + duration(call.seconds) + " min, " +
               money(call.costCents);
    }
    return layout(
        "myAccount", c, "Moje konto",
        "<div class=\"card\"><h2>Stan konta</h2><div class=\"balance\"><span id=\"balance\">" +
            UserStore::formatCents(c.user.balanceCents) +
            "</span> <small>PLN</small></div></div>"
            "<div class=\"card\"><h2>Dane konta</h2><dl>"
            "<dt>Numer użytkownika</dt><dd>" +
            escapeHtml(c.user.number) + "</dd><dt>Taryfa</dt><dd>" +
            money(c.user.ratePerMinuteCents) + " za minutę</dd><dt>Ostatnie połączenie</dt><dd>" +
            last + "</dd><dt>Połączenia na rachunku</dt><dd>" + std::to_string(c.calls.size()) +
            "</dd></dl></div>"
            "<div class=\"grid\"><a href=\"" +
            link("myPayment") + "\"><b>Doładuj konto</b>Wpłać środki na rozmowy</a><a href=\"" +
            link("myBilling") + "\"><b>Billing</b>Twoje połączenia i ich koszt</a><a href=\"" +
            link("myPriceList") + "\"><b>Cennik</b>Stawki za minutę rozmowy</a></div>");
}

// total adds up only the listed calls. The balance row comes from the store, so it is not derived
// from total; for example, calls costing 40 and 25 grosze give a total of 65.
std::string billingPage(const Context& c) {
    std::string rows;
    int64_t total = 0;
    for (const auto& call : c.calls) {
        total += call.costCents;
        rows += "<tr><td>" + when(call.endedAt) + "</td><td>" + escapeHtml(call.called) +
                "</td><td class=\"n\">" + duration(call.seconds) + "</td><td class=\"n\">" +
                money(call.costCents) + "</td></tr>";
    }
    // Keeps one row in the table body when the account has no billed calls.
    if (rows.empty())
        rows = "<tr><td colspan=\"4\" class=\"muted\">Brak połączeń na rachunku.</td></tr>";
    return layout("myBilling", c, "Billing",
                  "<div class=\"card\"><h2>Połączenia</h2><table id=\"calls\"><tr><th>Data</th>"
                  "<th>Numer</th><th class=\"n\">Czas</th><th class=\"n\">Koszt</th></tr>" +
                      rows + "</table></div><div class=\"card\"><dl><dt>Razem</dt><dd>" +
                      money(total) + "</dd><dt>Stan konta</dt><dd>" + money(c.user.balanceCents) +
                      "</dd></dl></div>");
}

// Each example is minutes times the user's rate, widened to int64_t before multiplying; at 20
// grosze a minute the 1, 5, 10 and 30 minute rows come to 20, 100, 200 and 600 grosze.
std::string priceListPage(const Context& c) {
    const int rate = c.user.ratePerMinuteCents;
    std::string examples;
    for (int minutes : {1, 5, 10, 30}) {
        examples += "<tr><td>" + std::to_string(minutes) + " min</td><td class=\"n\">" +
                    money(int64_t{minutes} * rate) + "</td></tr>";
    }
    return layout("myPriceList", c, "Cennik",
                  "<div class=\"card\"><h2>Twoja taryfa</h2><table id=\"rates\"><tr><th>Kierunek"
                  "</th><th class=\"n\">Cena za minutę</th></tr><tr><td>Wszystkie numery, "
                  "w kraju i za granicą</td><td class=\"n\" id=\"rate\">" +
                      money(rate) +
                      "</td></tr></table><p class=\"muted\">Naliczanie co sekundę od chwili "
                      "odebrania połączenia, w górę do pełnego grosza.</p></div><div "
                      "class=\"card\"><h2>Przykładowe koszty</h2><table>" +
                      examples + "</table></div>");
}

// The radio values are whole PLN, with 20 preselected. The form posts back to tkphone.php with the
// hidden page and guard fields that serveTopUp checks against the cookie session. notice is
// inserted unescaped, so callers pass finished HTML.
std::string paymentForm(const Context& c, const std::string& notice) {
    std::string amounts;
    for (int pln : {10, 20, 50, 100}) {
        amounts += "<label><input type=\"radio\" name=\"amount\" value=\"" + std::to_string(pln) +
                   "\"" + (pln == 20 ? " checked" : "") + ">" + std::to_string(pln) +
                   " PLN</label>";
    }
    // Payments arrive newest first and are listed in that order.
    std::string history;
    for (const auto& payment : c.payments)
        history += "<tr><td>" + when(payment.madeAt) + "</td><td class=\"n\">" +
                   money(payment.cents) + "</td></tr>";
    if (history.empty())
        history = "<tr><td colspan=\"2\" class=\"muted\">Brak doładowań.</td></tr>";
    return layout(
        "myPayment", c, "Doładuj konto",
        notice +
            "<div class=\"card\"><h2>Kwota doładowania</h2><form id=\"topup\" method=\"post\" "
            "action=\"tkphone.php\"><input type=\"hidden\" name=\"page\" value=\"myPayment\">"
            "<input type=\"hidden\" name=\"guard\" value=\"" +
            escapeHtml(c.formToken) + "\"><div class=\"amounts\">" + amounts +
            "</div><p>Inna kwota: <input type=\"text\" name=\"other\" placeholder=\"0.00\"> PLN"
            " &nbsp; <button type=\"submit\">Doładuj</button></p></form><p class=\"muted\">"
            "Stan konta: " +
            money(c.user.balanceCents) +
            "</p></div><div class=\"card\"><h2>Ostatnie doładowania</h2><table>" + history +
            "</table></div>");
}

}  // namespace

// Replaces the five markup characters, including both quote kinds, so the result fits inside text
// and inside single- or double-quoted attributes. It works byte by byte, and UTF-8 bytes of
// multibyte characters are passed through unchanged.
std::string escapeHtml(const std::string& text) {
    std::string out;
    for (char ch : text) {
        switch (ch) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += ch;
        }
    }
    return out;
}

// Returns an empty string for any other word; the service calls this only after isWebWord has
// accepted the word.
std::string page(const std::string& word, const Context& context) {
    if (word == "myAccount") return accountPage(context);
    if (word == "myBilling") return billingPage(context);
    if (word == "myPriceList") return priceListPage(context);
    if (word == "myPayment") return paymentForm(context, "");
    return {};
}

// Shows context.user.balanceCents as the new balance, so the context must be built after the store
// has applied the top-up.
std::string topUpDone(const Context& context, int64_t cents) {
    return paymentForm(context, "<div class=\"card ok\" id=\"done\">Doładowanie przyjęte: <b>" +
                                    money(cents) + "</b>. Nowy stan konta: <b>" +
                                    money(context.user.balanceCents) + "</b>.</div>");
}

std::string topUpRefused(const Context& context, const std::string& why) {
    return paymentForm(context,
                       "<div class=\"card bad\" id=\"refused\">" + escapeHtml(why) + "</div>");
}

// Takes no Context, so the refusal page shows neither the number nor the balance.
std::string refused(const std::string& why) {
    return document("Odmowa dostępu",
                    "<div class=\"top\"><h1>Odmowa dostępu</h1></div>"
                    "<div class=\"main\"><div class=\"card bad\">" +
                        escapeHtml(why) + "</div></div>");
}

// backUrl is escaped because it goes into an href attribute.
std::string helpPage(const std::string& backUrl) {
    return document(
        "Pomoc - Vocari",
        "<div class=\"top\"><h1>Pomoc i regulamin</h1></div><div class=\"main\">"
        "<div class=\"card\"><h2>Jak doładować konto?</h2>Wybierz w programie przycisk "
        "„Doładuj” albo stronę „Doładuj” swojego konta i wskaż kwotę. Środki są dostępne "
        "od razu.</div><div class=\"card\"><h2>Jak liczymy koszt rozmowy?</h2>Co sekundę od "
        "chwili odebrania połączenia, według stawki z cennika Twojego konta.</div>"
        "<div class=\"card\"><h2>Regulamin</h2>Konto prepaid nie wygasa. Niewykorzystane "
        "środki pozostają na koncie.</div><p><a id=\"back\" href=\"" +
            escapeHtml(backUrl) + "\">« Wróć do konta</a></p></div>");
}

// Accepts one to six digits, optionally followed by '.' or ',' and one or two decimals, and
// nothing else: "10" gives 1000, "10.5" gives 1050, "10,05" gives 1005. "10.", ".5", "10.555", "
// 10" and "1234567" each give -1. The largest value is 99999999.
int64_t parseAmount(const std::string& text) {
    int64_t whole = 0;
    size_t i = 0;
    int digits = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        // The check happens before the seventh digit is added, so six digits is the limit and
        // whole * 100 cannot overflow.
        if (digits >= 6) return -1;
        whole = whole * 10 + (text[i] - '0');
    }
    if (digits == 0) return -1;
    int64_t fraction = 0;
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        ++i;
        int places = 0;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
            if (++places > 2) return -1;
            fraction = fraction * 10 + (text[i] - '0');
        }
        if (places == 0) return -1;
        // A single decimal means tenths: "10.5" gives a fraction of 5, scaled to 50 grosze.
        if (places == 1) fraction *= 10;
    }
    // Any trailing character, such as a space or a second separator, makes the whole text invalid.
    if (i != text.size()) return -1;
    return whole * 100 + fraction;
}

}  // namespace testbed::pages
