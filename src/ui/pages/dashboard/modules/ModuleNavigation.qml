import QtQuick
import QtQuick.Controls
import Kerravo.Ui
import Kerravo.Style

// Opens pages from a module on the navigator of the page on screen.
QtObject {
    property Item anchorItem

    function push(document, title, properties) {
        const w = anchorItem ? anchorItem.Window.window : null;
        const nav = w && w.currentPageStack ? w.currentPageStack() : null;
        if (!nav)
            return false;
        const url = AccountUi.pageUrl(document);
        // A title given as a function follows the language.
        title = typeof title === "function" ? Qt.binding(title) : title;
        // A page not in the build shows a placeholder that takes only a title.
        const placeholder = url.toString().endsWith("AccountPlaceholderPage.qml");
        // An empty title leaves the page its own.
        const titled = title ? { title: title } : {};
        nav.push(url, placeholder ? { title: title } : Object.assign(titled, properties || {}));
        return true;
    }
}
