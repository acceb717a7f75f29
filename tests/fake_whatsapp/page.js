// The fake WhatsApp Web page. Query: open=A|B|G picks the conversation open
// at load (none: the chat list only); s names one behaviour of a scenario.
// Everything the page sees of a send is posted to /log.
(() => {
  const params = new URLSearchParams(location.search);
  const s = params.get("s") || "";
  const log = (entry) => fetch("/log" + location.search, { method: "POST", body: JSON.stringify(entry) });

  // For the tests' own DevTools session: opens a file chooser of a fresh
  // input. One that nobody intercepts is dismissed at once by the headless
  // browser ("chooserCancelled"); an intercepted one stays open silently.
  window.openProbeChooser = () => {
    const probe = document.createElement("input");
    probe.type = "file";
    probe.addEventListener("cancel", () => log({ event: "chooserCancelled" }));
    document.body.append(probe);
    probe.click();
  };
  const contacts = {
    A: { name: "Ah Kow", phone: "60123456789", shown: "+60 12-345 6789" },
    B: { name: "Bee Ling", phone: "60198765432", shown: "+60 19-876 5432" },
    G: { name: "Shop Group", group: true, phone: "120363000000000000" },
    W: { name: "Wan", phone: "60111111111", shown: "+60 11-111 1111" },
  };
  const el = (tag, attrs = {}, ...children) => {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs)) {
      if (k === "on") for (const [event, fn] of Object.entries(v)) e.addEventListener(event, fn);
      else if (k === "text") e.textContent = v;
      else e.setAttribute(k, v);
    }
    e.append(...children);
    return e;
  };
  const app = document.getElementById("app");

  if (s === "signedout") {
    app.append(el("div", { "data-ref": "2@sign-in" }, el("canvas", { width: 100, height: 100 })));
    log({ event: "loaded" });
    return;
  }

  let current = null;
  let main = null;
  let drawer = null;
  let messageNumber = 0;
  let drawerOpened = false;

  const row = (key, onClick) => {
    const c = contacts[key];
    return el("div", { role: "button", on: { click: onClick } },
              el("div", { "data-testid": "cell-frame-container" },
                 el("span", { title: c.name, text: c.name }), el("span", { text: c.group ? "" : " " + c.shown })));
  };

  const side = el("div", { id: "side" },
                  el("header", {}, el("div", { role: "button", "aria-label": "New chat", text: "+",
                                               on: { click: () => openNewChat() } })));
  const list = el("div", { id: "chatlist" });
  for (const key of ["B", "G"]) list.append(row(key, () => openChat(key)));
  side.append(list);
  app.append(side);

  function outgoingDocument(name, icon) {
    messageNumber += 1;
    return el("div", { "data-id": "true_" + contacts[current].phone + "@c.us_OUT" + messageNumber },
              el("div", { class: "message-out" },
                 el("div", { role: "button", title: 'View "' + name + '"', text: name }),
                 el("span", { "data-icon": icon })));
  }

  function openChat(key) {
    current = key;
    if (main) main.remove();
    if (drawer) drawer.remove();
    const c = contacts[key];
    const composer = el("div", { contenteditable: "true", "aria-label": "Type a message", role: "textbox" });
    if (s === "draft") composer.textContent = "hello";
    const messages = el("div", { id: "messages" },
                        el("div", { "data-id": "false_" + c.phone + "@c.us_IN1" },
                           el("div", { class: "message-in", text: "Hi" })));
    main = el("div", { id: "main" },
              el("header", {}, el("div", { role: "button", "aria-label": c.group ? "Group info" : "Contact info" },
                                  el("span", { title: c.name, text: c.name }))),
              messages,
              el("footer", {}, composer));
    if (s !== "noattach")
      composer.before(el("div", { role: "button", "aria-label": "Attach", text: "📎", on: { click: openMenu } }));
    app.append(main);
    if (s === "earlier" && key === "A") messages.append(outgoingDocument("Invoice 1.pdf", "msg-dblcheck"));
    main.querySelector("header [role=button]").addEventListener("click", openDrawer);
  }

  function openDrawer() {
    const c = contacts[current];
    drawer = el("div", { id: "drawer" },
                el("header", {}, el("div", { role: "button", "aria-label": "Close", text: "×",
                                             on: { click: () => { drawer.remove(); drawer = null; } } }),
                   el("h1", { text: c.group ? "Group info" : "Contact info" })),
                el("div", { text: c.name }));
    // slowdrawer: the first drawer never shows the number.
    const hidePhone = s === "slowdrawer" && !drawerOpened;
    drawerOpened = true;
    // badphone: the field lacks its plus sign; othernumber: the drawer of
    // the requested contact shows a number one digit off.
    let shown = c.shown;
    if (s === "badphone") shown = shown.slice(1);
    if (s === "othernumber" && current === "A") shown = shown.slice(0, -1) + "0";
    if (!c.group && !hidePhone)
      drawer.append(el("span", { "data-testid": "contact-info-secondary-title", text: shown }));
    document.body.append(drawer);
  }

  function openNewChat() {
    log({ event: "newChat" });
    side.hidden = true;
    const input = el("input", { type: "text", "aria-label": "Search name, number or @username" });
    const results = el("div", { id: "results" });
    const panel = el("div", { id: "newchat" }, el("header", {}, el("h1", { text: "New chat" })), input, results);
    const fixed = () => [el("div", { role: "button" }, el("div", { "data-testid": "cell-frame-container", text: "New group" }))];
    const show = () => {
      results.replaceChildren(...fixed());
      const digits = input.value.replace(/\D/g, "");
      if (!digits) for (const key of ["A", "B"]) results.append(row(key, () => choose(key)));
      for (const key of ["A", "B"])
        if (digits && contacts[key].phone === digits) results.replaceChildren(row(key, () => choose(key)));
      // Another number for whatever was typed.
      if (digits && s === "wrongrow") results.replaceChildren(row("W", () => choose("W")));
    };
    const choose = (key) => {
      panel.remove();
      side.hidden = false;
      openChat(key);
    };
    // slowsearch: the results follow a second later; searching: never.
    input.addEventListener("input", () => {
      if (s !== "slowsearch" && s !== "searching") return show();
      results.replaceChildren(el("div", { role: "progressbar", text: "…" }));
      if (s === "slowsearch") setTimeout(show, 1000);
    });
    show();
    app.insertBefore(panel, app.firstChild);
  }

  function openMenu() {
    if (s === "reload") {
      location.reload();
      return;
    }
    const menu = el("div", { id: "menu" });
    menu.append(s === "nodocument"
      ? el("div", { role: "button", "aria-label": "Photos & videos", text: "Photos & videos" })
      : el("div", { role: "button", "aria-label": "Document", text: "Document", on: { click: () => {
          menu.remove();
          if (s === "nochooser") return;
          fileInput.click();
          // The chooser is open; then the input it belongs to is taken out
          // of the page (detachinput) or is no file input any more (retype).
          if (s === "detachinput") fileInput.remove();
          if (s === "retype") fileInput.type = "text";
        } } }));
    document.body.append(menu);
  }

  const fileInput = el("input", { type: "file", hidden: "" });
  document.body.append(fileInput);
  fileInput.addEventListener("change", async () => {
    const file = fileInput.files[0];
    log({ event: "file", name: file.name, size: file.size, head: await file.slice(0, 5).text() });
    openPreview(file.name);
  });

  function openPreview(name) {
    const caption = el("div", { contenteditable: "true", "aria-label": "Add a caption", role: "textbox" });
    if (s === "altercaption") caption.addEventListener("input", () => { if (!caption.textContent.endsWith("~")) caption.textContent += " ~"; });
    const preview = el("div", { id: "preview" },
                       el("div", { role: "button", "aria-label": "Open document, " + name + ", item 1 of 1", text: name }),
                       caption);
    if (s !== "nosend") {
      // zerosend: the Send button is there but has no area.
      const style = s === "zerosend" ? "width: 0; height: 0; padding: 0; overflow: hidden;" : "";
      preview.append(el("div", { role: "button", "aria-label": "Send", text: "➤", style, on: { click: (event) => {
        log({ event: "sent", caption: caption.innerText, trusted: event.isTrusted });
        preview.remove();
        if (s === "switch") return openChat("B");
        if (s === "noconfirm" || s === "earlier") return;
        const message = outgoingDocument(name, "msg-time");
        main.querySelector("#messages").append(message);
        const icon = message.querySelector("[data-icon]");
        setTimeout(() => icon.setAttribute("data-icon", s === "delivered" ? "msg-dblcheck" : "msg-check"), 300);
      } } }));
    }
    document.body.append(preview);
  }

  const open = params.get("open");
  if (open && contacts[open]) openChat(open);
  if (s === "preview") openPreview("Old.pdf");
  if (s === "notonwa")
    document.body.append(el("div", { role: "dialog", text: "The phone number shared via url is invalid." }));
  log({ event: "loaded" });
})();
