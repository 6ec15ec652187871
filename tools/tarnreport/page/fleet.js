// The fleet page: every figure is built from window.TARN_FLEET, which `tarnreport fleet page`
// wrote into the page. Every name (server, share, owner, path, volume) is set as text
// (textContent), never parsed as markup.
(function () {
  'use strict';

  var D = window.TARN_FLEET || {};
  var UNITS = ['B', 'KiB', 'MiB', 'GiB', 'TiB', 'PiB', 'EiB'];

  function bytesText(bytes) {
    var value = Math.abs(bytes), unit = 0;
    while (value >= 1024 && unit + 1 < UNITS.length) { value /= 1024; unit++; }
    return unit === 0 ? value + ' B' : value.toFixed(1) + ' ' + UNITS[unit];
  }

  function signedBytesText(bytes) { return (bytes < 0 ? '-' : '+') + bytesText(bytes); }

  function numberText(n) { return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ','); }

  function cellText(kind, value) {
    switch (kind) {
      case 'bytes': return bytesText(value);
      case 'signed_bytes': return signedBytesText(value);
      case 'count': return numberText(value);
      case 'days': return value < 0 ? 'not filling' : numberText(value);
      default: return String(value);
    }
  }

  function el(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  function add(parent, child) { parent.appendChild(child); return child; }

  var PALETTE = ['#3b76e1', '#f28c28', '#2fa36b', '#d64545', '#8a5cd6', '#1fa2b8', '#c9a227',
                 '#e05d9c', '#6b7d96', '#7fb03d', '#a0522d', '#4b4fb5'];

  // table: {name, title, columns: [{name, kind}], rows: [[...], ...]}
  function dataTable(parent, table) {
    if (table.title) add(parent, el('h3', null, table.title));
    if (!table.rows.length) {
      add(parent, el('p', 'note', 'No exported runs say anything here yet.'));
      return;
    }
    var scroll = add(parent, el('div', 'scroll'));
    var node = add(scroll, el('table', 'data'));
    node.setAttribute('data-table', table.name);
    var head = add(add(node, el('thead')), el('tr'));
    table.columns.forEach(function (column) {
      var numeric = column.kind !== 'text' && column.kind !== 'time';
      add(head, el('th', numeric ? 'num' : null, column.name.replace(/_/g, ' ')));
    });
    var body = add(node, el('tbody'));
    table.rows.forEach(function (row) {
      var tr = add(body, el('tr'));
      table.columns.forEach(function (column, i) {
        var numeric = column.kind !== 'text' && column.kind !== 'time';
        var td = add(tr, el('td', numeric ? 'num' : (column.name === 'path' ? 'path' : null),
                            cellText(column.kind, row[i])));
        td.setAttribute('data-label', column.name.replace(/_/g, ' '));
      });
    });
  }

  // A bar per item (label, value): a Chart.js chart where the library was inlined, else bars
  // drawn with plain elements.
  function barChart(parent, items, format) {
    if (!items.length) return;
    if (typeof window.Chart === 'function') {
      var box = add(parent, el('div', 'chart-box'));
      var canvas = add(box, el('canvas'));
      new window.Chart(canvas, {
        type: 'bar',
        data: {labels: items.map(function (item) { return item.label; }),
               datasets: [{data: items.map(function (item) { return item.value; }),
                           backgroundColor: items.map(function (_, i) {
                             return PALETTE[i % PALETTE.length]; })}]},
        options: {indexAxis: 'y', maintainAspectRatio: false, animation: false,
                  plugins: {legend: {display: false},
                            tooltip: {callbacks: {label: function (context) {
                              return format(context.raw); }}}},
                  scales: {x: {ticks: {callback: function (value) { return format(value); }}}}}
      });
      return;
    }
    var bars = add(parent, el('div', 'bars'));
    var top = items.reduce(function (m, item) { return Math.max(m, Math.abs(item.value)); }, 0);
    items.forEach(function (item, i) {
      var name = add(bars, el('div', 'name', item.label));
      name.title = item.label;
      var fill = add(add(bars, el('div', 'track')), el('div', 'fill'));
      fill.style.width = (top ? 100 * Math.abs(item.value) / top : 0) + '%';
      fill.style.background = PALETTE[i % PALETTE.length];
      add(bars, el('div', 'amount', format(item.value)));
    });
  }

  function column(table, name) {
    for (var i = 0; i < table.columns.length; i++) {
      if (table.columns[i].name === name) return i;
    }
    return -1;
  }

  // The chart of a table: a bar per row, labelled by the named columns, of the value column.
  function chartOf(parent, table, labels, valueName, format) {
    var at = column(table, valueName);
    var items = table.rows.slice(0, 20).map(function (row) {
      return {label: labels.map(function (name) { return row[column(table, name)]; }).join(' / '),
              value: row[at]};
    });
    barChart(parent, items, format);
  }

  var TITLES = {growth: 'Shares that grew most', owners: 'Owners whose files grew most',
                volumes: 'Days until each volume is full', waste: 'Duplicate waste',
                folders: 'Largest folders per server'};
  var NAV = [];

  function band(id) {
    var node = document.getElementById(id);
    add(node, el('h2', null, TITLES[id]));
    NAV.push([id, TITLES[id]]);
    return node;
  }

  function build() {
    var views = D.views || {};
    document.getElementById('subtitle').textContent =
        (D.source ? D.source + ' · ' : '') + (D.generated || '');
    var notices = document.getElementById('notices');
    (D.unavailable_shards || []).forEach(function (shard) {
      add(notices, el('p', 'notice', shard + ' does not answer: the rows it holds are left out.'));
    });
    if (views.growth) {
      var growth = band('growth');
      chartOf(growth, views.growth, ['server', 'share'], 'growth', signedBytesText);
      dataTable(growth, views.growth);
    }
    if (views.owners) {
      var owners = band('owners');
      chartOf(owners, views.owners, ['server', 'owner'], 'growth', signedBytesText);
      dataTable(owners, views.owners);
    }
    if (views.volumes) dataTable(band('volumes'), views.volumes);
    if (views.waste) {
      var waste = band('waste');
      chartOf(waste, views.waste, ['server', 'profile'], 'wasted_bytes', bytesText);
      dataTable(waste, views.waste);
    }
    if (D.folders) {
      var folders = band('folders');
      if (!D.folders.length) add(folders, el('p', 'note', 'No exported runs yet.'));
      D.folders.forEach(function (table) { dataTable(folders, table); });
    }
    var nav = document.getElementById('nav');
    NAV.forEach(function (entry) {
      var link = add(nav, el('a', null, entry[1]));
      link.href = '#' + entry[0];
    });
    document.body.setAttribute('data-ready', 'true');
  }

  build();
})();
