function whatsappChromePage(action, payload = {}) {
  // One action on the WhatsApp Web page per evaluation, answered by value.
  // State between actions lives in globals of the sender's isolated world.
  const origin = "https://web.whatsapp.com";
  if (location.origin !== origin) return { error: "The Chrome tab is no longer WhatsApp Web." };
  const main = document.getElementById("main");

  const visible = (element) => !!element && element.getClientRects().length > 0;
  const trimmed = (text) => (text == null ? "" : String(text)).trim();
  const digitsOf = (text) => (text == null ? "" : String(text)).replace(/\D/g, "");
  const headingPattern = /^(Contact|Group) info$/;

  const headerText = () => {
    const titled = main ? main.querySelector("header span[title]") : null;
    const title = titled ? titled.getAttribute("title") : "";
    if (title) return title;
    const header = main ? main.querySelector("header") : null;
    if (header) return trimmed(header.innerText).split("\n")[0];
    return "";
  };

  const findButton = (root, label) => {
    const scope = root || document;
    for (const element of scope.querySelectorAll('button, [role="button"], [role="menuitem"]')) {
      if (!visible(element)) continue;
      if (element.getAttribute("aria-label") === label || element.getAttribute("title") === label ||
          trimmed(element.textContent) === label)
        return element;
    }
    return null;
  };

  const iconTitles = (element) => Array.from(element.querySelectorAll("svg title"), (title) => title.textContent);

  const composer = () => (main ? main.querySelector('footer [contenteditable="true"]') : null);

  const outgoingMessages = () => {
    if (!main) return [];
    if (!globalThis.__vontrelWhatsappMessageIds) globalThis.__vontrelWhatsappMessageIds = new WeakMap();
    if (typeof globalThis.__vontrelWhatsappMessageIdCounter !== "number")
      globalThis.__vontrelWhatsappMessageIdCounter = 0;
    const ids = globalThis.__vontrelWhatsappMessageIds;
    const messages = [];
    for (const element of main.querySelectorAll('.message-out, [data-testid="msg-container"]')) {
      const isOut = element.matches(".message-out");
      if (isOut && element.querySelector('[data-testid="msg-container"]')) continue;
      const titles = iconTitles(element);
      const kept = isOut || !!element.querySelector('[aria-label="You:"]') ||
          titles.some((title) => title === "tail-out" || /^wds-ic-(?:sent|read|delivered)$/.test(title));
      if (!kept) continue;
      if (!ids.has(element)) {
        globalThis.__vontrelWhatsappMessageIdCounter += 1;
        ids.set(element, "message-" + globalThis.__vontrelWhatsappMessageIdCounter);
      }
      const carrier = element.closest("[data-id]");
      const dataId = carrier ? carrier.getAttribute("data-id") : "";
      messages.push({ element, id: dataId ? dataId : ids.get(element) });
    }
    return messages;
  };

  const isDocumentMessage = (element) => {
    const label = 'View "' + payload.filename + '"';
    for (const button of element.querySelectorAll('button, [role="button"]'))
      if (button.getAttribute("aria-label") === label || button.getAttribute("title") === label) return true;
    return false;
  };

  const contactHeading = () => {
    for (const element of document.querySelectorAll('h1, h2, [role="heading"]'))
      if (visible(element) && headingPattern.test(trimmed(element.textContent))) return element;
    return null;
  };

  const phoneField = () => document.querySelector('[data-testid="contact-info-secondary-title"]');

  const readContactInfo = () => {
    const heading = contactHeading();
    if (!heading) return { ready: false };
    if (trimmed(heading.textContent) === "Group info") return { ready: true, phone: null, header: headerText() };
    const field = phoneField();
    if (!visible(field)) return { ready: false };
    const text = trimmed(field.textContent);
    if (!/^\+[\d ()\-\u00a0]+$/.test(text)) return { error: "Cannot verify the WhatsApp contact phone field." };
    return { ready: true, phone: digitsOf(field.textContent), phoneNode: field, header: headerText() };
  };

  const recipientSearch = () => {
    let heading = null;
    for (const element of document.querySelectorAll('h1, h2, [role="heading"]'))
      if (visible(element) && trimmed(element.textContent) === "New chat") {
        heading = element;
        break;
      }
    const header = heading ? heading.closest("header") : null;
    const panel = header ? header.parentElement : null;
    const input = panel ? panel.querySelector('[aria-label="Search name, number or @username"]') : null;
    if (!panel || !visible(input)) return null;
    return { panel, input };
  };
  const inputText = (input) => (input.value === null || input.value === undefined ? input.innerText : input.value);

  const rowButton = (element) => element.closest('button, [role="button"]');

  const conversationKey = () => {
    if (!main) return "";
    for (const element of main.querySelectorAll("[data-id]")) {
      const match = /^(?:true|false)_([^_]+)_/.exec(element.getAttribute("data-id"));
      if (match) return match[1];
    }
    return "";
  };

  const installInputGuard = () => {
    if (globalThis.__vontrelWhatsappInputGuard) return;
    globalThis.__vontrelWhatsappInputGuard = true;
    const onInput = (event) => {
      if (!event.isTrusted) return;
      const recipient = globalThis.__vontrelWhatsappRecipient;
      if (event.type === "pointerdown" && recipient && recipient.commitTarget &&
          event.composedPath().includes(recipient.commitTarget)) {
        recipient.commitTarget = null;
        return;
      }
      if (recipient) recipient.interrupted = true;
      const selection = globalThis.__vontrelWhatsappSelection;
      if (selection) selection.interrupted = true;
    };
    document.addEventListener("pointerdown", onInput, true);
    document.addEventListener("keydown", onInput, true);
  };

  const identityHolds = () => {
    const recipient = globalThis.__vontrelWhatsappRecipient;
    if (!recipient || recipient.interrupted) return false;
    if (recipient.main !== main || recipient.header !== headerText()) return false;
    if (recipient.phoneNode && recipient.phoneNode.isConnected) {
      const field = phoneField();
      if (field !== recipient.phoneNode || digitsOf(field.textContent) !== recipient.phone) return false;
    }
    return conversationKey() === recipient.conversation;
  };

  const selectContents = (element) => {
    const range = document.createRange();
    range.selectNodeContents(element);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  };

  const readPreview = () => {
    if (!identityHolds() || !payload.header || headerText() !== payload.header)
      return { error: "WhatsApp conversation changed. Reopen the send dialog." };
    const label = "Open document, " + payload.filename + ", item 1 of 1";
    let open = null;
    for (const element of document.querySelectorAll("[aria-label]"))
      if (element.getAttribute("aria-label") === label && visible(element)) {
        open = element;
        break;
      }
    let region = open ? open.parentElement : null;
    while (region && region !== document.body && !region.contains(main) &&
           !region.querySelector('[aria-label="Add a caption"]'))
      region = region.parentElement;
    if (!region || region === document.body || (main && region.contains(main))) return { ready: false };
    let send = null;
    for (const element of region.querySelectorAll('button, [role="button"]')) {
      if (!visible(element)) continue;
      const aria = element.getAttribute("aria-label");
      const name = aria ? aria : trimmed(element.textContent);
      if (/^Send(?: 1 selected)?$/.test(name)) {
        send = element;
        break;
      }
    }
    if (!open || !send) return { ready: false };
    const messages = outgoingMessages();
    return {
      ready: true,
      send,
      region,
      before: messages.map((message) => message.id),
      documentCount: messages.filter((message) => isDocumentMessage(message.element)).length,
    };
  };
  const captionIn = (region) => (region ? region.querySelector('[contenteditable="true"][aria-label="Add a caption"]') : null);

  if (action === "beginRecipientSelection") {
    installInputGuard();
    globalThis.__vontrelWhatsappSelection = { interrupted: false };
    return { started: true };
  }

  const guarded = ["ready", "openContact", "closeContact", "contactInfo", "verifyContact", "newChat",
                   "insertRecipientSearch", "chooseContact", "recipientOpened"];
  const selectionState = globalThis.__vontrelWhatsappSelection;
  if (guarded.includes(action) && selectionState && selectionState.interrupted)
    return { error: "WhatsApp was changed during recipient selection. Try again when the page is idle." };

  switch (action) {
    case "ready":
    case "appReady": {
      const dialog = document.querySelector('[role="dialog"]');
      if (dialog && /phone number.*(?:invalid|isn't on WhatsApp|not on WhatsApp)/i.test(dialog.innerText))
        return { error: "This phone number is not available on WhatsApp." };
      if (!main && document.querySelector("[data-ref] canvas")) return { error: "Sign in to WhatsApp Web in Chrome first." };
      const hasHeader = !!main && !!main.querySelector("header");
      if (action === "appReady") return { ready: !!findButton(null, "New chat") || hasHeader };
      return { ready: hasHeader && !!composer() };
    }
    case "contactInfo": {
      const info = readContactInfo();
      delete info.phoneNode;
      return info;
    }
    case "closeContact": {
      const heading = contactHeading();
      if (!heading) return { closed: true };
      const close = findButton(heading.closest("header"), "Close");
      if (!close) return { error: "Cannot close WhatsApp contact info." };
      close.click();
      return { closed: !visible(heading) };
    }
    case "newChat": {
      const button = findButton(null, "New chat");
      if (!button) return { error: "Cannot find WhatsApp New chat. Open the Chats view first." };
      installInputGuard();
      if (!globalThis.__vontrelWhatsappSelection) globalThis.__vontrelWhatsappSelection = { interrupted: false };
      button.click();
      globalThis.__vontrelWhatsappSearchCandidate = null;
      return { opened: true };
    }
    case "insertRecipientSearch": {
      const search = recipientSearch();
      if (!search) return { ready: false };
      const priorQuery = digitsOf(inputText(search.input));
      const rows = new Map();
      for (const cell of search.panel.querySelectorAll('[data-testid="cell-frame-container"]')) {
        const row = rowButton(cell);
        if (row) rows.set(row, row.innerText);
      }
      globalThis.__vontrelWhatsappSearchRows = rows;
      search.input.focus();
      if (typeof search.input.select === "function") search.input.select();
      else selectContents(search.input);
      if (!document.execCommand("insertText", false, payload.phone))
        return { error: "Could not enter the WhatsApp recipient search." };
      if (digitsOf(inputText(search.input)) !== payload.phone)
        return { error: "Could not verify the WhatsApp recipient search." };
      if (globalThis.__vontrelWhatsappSelection)
        globalThis.__vontrelWhatsappSelection.queryAlreadyMatched = priorQuery === payload.phone;
      return { ready: true };
    }
    case "chooseContact": {
      const waiting = () => {
        globalThis.__vontrelWhatsappSearchCandidate = null;
        return { selected: false };
      };
      const search = recipientSearch();
      if (!search) return waiting();
      if (digitsOf(inputText(search.input)) !== payload.phone) return { error: "The WhatsApp recipient search changed." };
      for (const bar of search.panel.querySelectorAll('[role="progressbar"]')) if (visible(bar)) return waiting();
      const rows = [];
      for (const cell of search.panel.querySelectorAll('[data-testid="cell-frame-container"]')) {
        const row = rowButton(cell);
        if (row && visible(row) && !/^New (?:group|contact|community)$/.test(trimmed(row.innerText))) rows.push(row);
      }
      let candidates = rows;
      if (candidates.length === 0)
        candidates = Array.from(search.panel.querySelectorAll('button, [role="button"]'))
            .filter((element) => visible(element) && digitsOf(element.innerText) === payload.phone);
      candidates = candidates.filter((element, index) => candidates.indexOf(element) === index);
      const numbersOf = (element) =>
          Array.from(element.innerText.matchAll(/(?:\+?\d[\d ()\-\u00a0]{6,}\d)/g), (match) => digitsOf(match[0]));
      const recorded = globalThis.__vontrelWhatsappSearchRows;
      let narrowed = false;
      if (recorded)
        for (const row of recorded.keys())
          if (!row.isConnected || !search.panel.contains(row) || !visible(row)) narrowed = true;
      const selection = globalThis.__vontrelWhatsappSelection || {};
      const eligible = candidates.filter((element) => {
        const numbers = numbersOf(element);
        if (numbers.length > 0) return numbers.includes(payload.phone) && numbers.every((n) => n === payload.phone);
        return selection.queryAlreadyMatched === true || narrowed || !recorded || !recorded.has(element) ||
            recorded.get(element) !== element.innerText;
      });
      const exact = eligible.filter((element) => numbersOf(element).includes(payload.phone));
      let candidate = null;
      if (exact.length === 1) candidate = exact[0];
      else if (eligible.length === 1) candidate = eligible[0];
      if (!candidate) return waiting();
      const stored = globalThis.__vontrelWhatsappSearchCandidate;
      if (!stored || stored.element !== candidate || stored.phone !== payload.phone) {
        globalThis.__vontrelWhatsappSearchCandidate = { element: candidate, phone: payload.phone, since: performance.now() };
        return { selected: false };
      }
      if (performance.now() - stored.since < 450) return { selected: false };
      if (globalThis.__vontrelWhatsappSelection)
        globalThis.__vontrelWhatsappSelection.previous = { main, header: headerText(), conversation: conversationKey() };
      candidate.click();
      return { selected: true };
    }
    case "recipientOpened": {
      const selection = globalThis.__vontrelWhatsappSelection;
      const previous = selection ? selection.previous : null;
      const changed = !!previous &&
          (previous.main !== main || previous.header !== headerText() || previous.conversation !== conversationKey());
      return { ready: !!previous && !recipientSearch() && !!composer() && changed };
    }
    case "openContact": {
      const header = main ? main.querySelector("header") : null;
      let button = findButton(header, "Contact info") || findButton(header, "Group info");
      if (!button && header) {
        const title = Array.from(header.querySelectorAll("span[title]")).find(visible);
        button = title ? title.closest('button, [role="button"]') : null;
      }
      if (!button) return { opened: false, unavailable: true };
      button.click();
      return { opened: true };
    }
    case "verifyContact": {
      const info = readContactInfo();
      if (info.error || !info.ready) return info;
      if (!info.phoneNode || info.phone !== payload.phone)
        return { error: "The WhatsApp contact number does not match the requested recipient." };
      globalThis.__vontrelWhatsappRecipient = {
        phone: info.phone,
        phoneNode: info.phoneNode,
        main,
        header: headerText(),
        conversation: conversationKey(),
        interrupted: false,
      };
      globalThis.__vontrelWhatsappSelection = null;
      installInputGuard();
      return { ready: true, phone: info.phone, header: headerText() };
    }
    case "attach": {
      if (!identityHolds() || headerText() !== payload.header) return { error: "WhatsApp conversation changed." };
      const field = composer();
      if (field && trimmed(field.innerText) !== "")
        return { error: "WhatsApp has an unsent message. Send or clear it before trying again." };
      const button = findButton(main ? main.querySelector("footer") : null, "Attach");
      if (!button) return { error: "Cannot find WhatsApp attachment button." };
      button.click();
      return { opened: true };
    }
    case "document": {
      const button = findButton(null, "Document");
      if (!button) return { error: "Cannot find WhatsApp Document attachment." };
      button.click();
      return { opened: true };
    }
    case "preview": {
      const reading = readPreview();
      if (!reading.ready) return reading;
      return { ready: true, before: reading.before, documentCount: reading.documentCount };
    }
    case "focusCaption": {
      const reading = readPreview();
      const caption = captionIn(reading.region);
      if (!reading.region || !caption || !visible(caption)) return { error: "Cannot find the attachment caption field." };
      caption.focus();
      selectContents(caption);
      return { focused: true };
    }
    case "send": {
      const reading = readPreview();
      if (!reading.ready) return reading.error ? reading : { error: "The selected WhatsApp PDF could not be verified." };
      if (payload.caption) {
        const caption = captionIn(reading.region);
        if (!caption || caption.innerText.trimEnd() !== String(payload.caption).trimEnd())
          return { error: "The attachment caption could not be verified." };
      }
      reading.send.scrollIntoView({ block: "nearest", inline: "nearest" });
      const box = reading.send.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) return { error: "The WhatsApp Send button is not visible." };
      globalThis.__vontrelWhatsappRecipient.commitTarget = reading.send;
      return { ready: true, point: { x: box.left + box.width / 2, y: box.top + box.height / 2 } };
    }
    case "result": {
      if (payload.header && payload.header !== headerText()) return { error: "WhatsApp conversation changed after Send." };
      const documents = outgoingMessages().filter((message) => isDocumentMessage(message.element));
      if (documents.length <= (payload.beforeDocumentCount || 0)) return { confirmed: false };
      const newest = documents[documents.length - 1];
      if ((payload.before || []).includes(newest.id)) return { confirmed: false };
      const element = newest.element;
      const labelled = [element, ...element.querySelectorAll("[aria-label]")];
      const status = labelled.map((node) => node.getAttribute("aria-label") || "").join("\n");
      const icons = Array.from(element.querySelectorAll("[data-icon]"), (node) => node.getAttribute("data-icon"));
      const titles = iconTitles(element);
      if (icons.some((icon) => ["msg-dblcheck", "msg-dblcheck-ack", "wds-ic-read", "wds-ic-delivered"].includes(icon)) ||
          titles.some((title) => /^wds-ic-(?:read|delivered)$/.test(title)) || /\b(?:Delivered|Read)\b/.test(status))
        return { confirmed: true, status: "delivered" };
      if (icons.some((icon) => icon === "msg-check" || icon === "wds-ic-sent") || titles.includes("wds-ic-sent") ||
          /\bSent\b/.test(status))
        return { confirmed: true, status: "sent" };
      return { confirmed: false };
    }
    default:
      return { error: "Unknown WhatsApp page operation." };
  }
}
