/*
 * Opens a connection to the X server, maps a grid of small windows on it and tallies, by type
 * name, the resources the server holds for other clients. Open sets up the connection and windows;
 * OtherClientsResources then queries over that same connection, first for the client list and then
 * for each client in turn. Connection keeps the Xlib types out of the header and closes the
 * display when the host goes away.
 */
#include "tools/stress/x11_host.h"

#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XResproto.h>

namespace qelvano::stress {

struct X11Host::Connection {
    Display *display = nullptr;
    int resOpcode = 0;
    ~Connection()
    {
        // Still null when Open gives up because no display could be opened.
        if (display)
            XCloseDisplay(display);
    }
};

std::unique_ptr<X11Host> X11Host::Open(int windows)
{
    std::unique_ptr<X11Host> host(new X11Host);
    host->connection_ = std::make_unique<Connection>();
    Display *d = XOpenDisplay(nullptr);
    if (!d)
        return nullptr;
    host->connection_->display = d;
    int event = 0, error = 0;
    // Opcode 0 marks the extension as absent, which makes OtherClientsResources return early.
    if (!XQueryExtension(d, XRES_NAME, &host->connection_->resOpcode, &event, &error))
        host->connection_->resOpcode = 0;
    const Window root = DefaultRootWindow(d);
    for (int i = 0; i < windows; ++i) {
        // Twenty windows to a row: window 23 lands at x = 3 * 50 = 150, y = 1 * 40 = 40.
        const Window w = XCreateSimpleWindow(d, root, i % 20 * 50, i / 20 * 40, 48, 36, 0, 0, 0);
        XMapWindow(d, w);
        host->windows_.push_back(uintptr_t(w));
    }
    XSync(d, False);
    return host;
}

X11Host::~X11Host() = default;

std::map<std::string, uint32_t> X11Host::OtherClientsResources()
{
    std::map<std::string, uint32_t> counts;
    Display *dpy = connection_->display;
    if (!connection_->resOpcode)
        return counts;
    const XID own = dpy->resource_base;
    // GetReq writes into the display's shared output buffer, so the lock is held from here until
    // the reply's data has been read.
    LockDisplay(dpy);
    xXResQueryClientsReq *req;
    GetReq(XResQueryClients, req);
    req->reqType = uint8_t(connection_->resOpcode);
    req->XResReqType = X_XResQueryClients;
    xXResQueryClientsReply reply;
    std::vector<xXResClient> clients;
    // xFalse leaves the list that follows the fixed reply on the connection; _XRead must consume
    // it or later replies would be misread.
    if (_XReply(dpy, reinterpret_cast<xReply *>(&reply), 0, xFalse)) {
        clients.resize(reply.num_clients);
        if (!clients.empty())
            _XRead(dpy, reinterpret_cast<char *>(clients.data()), long(clients.size() * sz_xXResClient));
    }
    UnlockDisplay(dpy);
    SyncHandle();
    for (const xXResClient &c : clients) {
        if (c.resource_base == own)
            continue;
        LockDisplay(dpy);
        xXResQueryClientResourcesReq *r;
        GetReq(XResQueryClientResources, r);
        r->reqType = uint8_t(connection_->resOpcode);
        r->XResReqType = X_XResQueryClientResources;
        r->xid = c.resource_base;
        xXResQueryClientResourcesReply rr;
        std::vector<xXResType> types;
        if (_XReply(dpy, reinterpret_cast<xReply *>(&rr), 0, xFalse)) {
            types.resize(rr.num_types);
            if (!types.empty())
                _XRead(dpy, reinterpret_cast<char *>(types.data()), long(types.size() * sz_xXResType));
        }
        UnlockDisplay(dpy);
        SyncHandle();
        for (const xXResType &t : types) {
            // Takes the display lock and does its own round trip, hence after the unlock.
            char *name = XGetAtomName(dpy, Atom(t.resource_type));
            counts[name ? name : "?"] += t.count;
            if (name)
                XFree(name);
        }
    }
    return counts;
}

std::string X11Host::Text(const std::map<std::string, uint32_t> &counts)
{
    std::string text;
    for (const auto &[name, count] : counts)
        text += (text.empty() ? "" : ", ") + name + " " + std::to_string(count);
    return text.empty() ? "(none)" : text;
}

} // namespace qelvano::stress
