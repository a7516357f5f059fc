import QtQuick
import QtWebEngine
import Kerravo.Ui

// The embedded web view of the chat and website pages, loaded only when one
// of them shows a page (the idle window does not map the web engine). Its
// page state decides every navigation and every window a page asks for;
// the view has no host objects, no developer tools, no default context menu,
// and refuses insecure content inside a secure page.
WebEngineView {
    id: view
    objectName: "supportWebView"
    // The page state: loadStarted/loadProgress/loadFinished/loadFailed,
    // navigationAllowed(url, mainFrame) and openWindow(url).
    property var policy: null
    property string userAgent
    // Run in the page after each load that finished.
    property string script

    profile: WebEngineProfile {
        storageName: "KerravoWeb"
        httpUserAgent: view.userAgent.length > 0 ? view.userAgent : httpUserAgent
    }
    settings.javascriptEnabled: true
    // A page opens a window only on the user's click, one for each click
    // (the engine's own rule once scripts may not open windows by themselves).
    settings.javascriptCanOpenWindows: false
    settings.allowRunningInsecureContent: false
    settings.localContentCanAccessFileUrls: false
    settings.localContentCanAccessRemoteUrls: false
    settings.pluginsEnabled: false
    settings.fullScreenSupportEnabled: false
    settings.screenCaptureEnabled: false
    settings.webRTCPublicInterfacesOnly: true
    settings.javascriptCanAccessClipboard: false
    settings.allowWindowActivationFromJavaScript: false
    settings.showScrollBars: true

    onNavigationRequested: request => {
        if (!view.policy || !view.policy.navigationAllowed(request.url.toString(), request.isMainFrame))
            request.reject()
    }
    onNewWindowRequested: request => {
        // Never a second view: the address goes to the system's browser
        // after the page state's check, and only when the user asked for it.
        if (view.policy && request.userInitiated)
            view.policy.openWindow(request.requestedUrl.toString())
    }
    onContextMenuRequested: request => { request.accepted = true }
    onFeaturePermissionRequested: (securityOrigin, feature) => view.grantFeaturePermission(securityOrigin, feature, false)
    onLoadingChanged: info => {
        if (!view.policy)
            return
        if (info.status === WebEngineView.LoadStartedStatus)
            view.policy.loadStarted(info.url.toString())
        else if (info.status === WebEngineView.LoadSucceededStatus) {
            view.policy.loadFinished(info.url.toString())
            if (view.script.length > 0)
                view.runJavaScript(view.script)
            PageMemory.webViewLoaded()
        } else if (info.status === WebEngineView.LoadFailedStatus)
            view.policy.loadFailed(info.url.toString(), info.errorString)
    }
    onLoadProgressChanged: if (view.policy) view.policy.loadProgress(view.loadProgress)
    // A page loaded, or the last view gone: the web engine's code that ran
    // leaves the resident set.
    Component.onCompleted: PageMemory.webViewOpened()
    Component.onDestruction: PageMemory.webViewClosed()
}
