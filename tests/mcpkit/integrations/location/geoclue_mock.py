'''GeoClue2 for tests: a manager whose clients answer Start as the parameters say.

Parameters (JSON):
  start_error: [D-Bus error name, message] that every Start fails with (default: Start succeeds)
  fix: {"latitude", "longitude", "accuracy", "timestamp"} announced after Start (default: none,
       ever)
The manager's property "Starts" lists "DesktopId RequestedAccuracyLevel" of every Start, and
"Clients" counts the clients not deleted yet.
'''

import dbus

BUS_NAME = 'org.freedesktop.GeoClue2'
MAIN_OBJ = '/org/freedesktop/GeoClue2/Manager'
MAIN_IFACE = 'org.freedesktop.GeoClue2.Manager'
SYSTEM_BUS = True
CLIENT_IFACE = 'org.freedesktop.GeoClue2.Client'
LOCATION_IFACE = 'org.freedesktop.GeoClue2.Location'


def load(mock, parameters):
    state = {'made': 0, 'live': set()}

    def count():
        mock.Set(MAIN_IFACE, 'Clients', dbus.UInt32(len(state['live'])))

    def create():
        state['made'] += 1
        path = f'/org/freedesktop/GeoClue2/Client/{state["made"]}'
        mock.AddObject(path, CLIENT_IFACE, {
            'Location': dbus.ObjectPath('/'),
            'DesktopId': '',
            'RequestedAccuracyLevel': dbus.UInt32(0),
            'DistanceThreshold': dbus.UInt32(0),
            'TimeThreshold': dbus.UInt32(0),
            'Active': False,
        }, [
            ('Start', '', '', f'objects["{MAIN_OBJ}"].geoclue_start(self)'),
            ('Stop', '', '', f'self.Set("{CLIENT_IFACE}", "Active", False)'),
        ])
        state['live'].add(path)
        count()
        return dbus.ObjectPath(path)

    def delete(path):
        if str(path) in state['live']:
            state['live'].discard(str(path))
            mock.RemoveObject(path)
            count()

    def start(client):
        desktop = str(client.Get(CLIENT_IFACE, 'DesktopId'))
        level = int(client.Get(CLIENT_IFACE, 'RequestedAccuracyLevel'))
        starts = list(mock.Get(MAIN_IFACE, 'Starts'))
        mock.Set(MAIN_IFACE, 'Starts', dbus.Array(starts + [f'{desktop} {level}'], signature='s'))
        if not desktop:
            raise dbus.exceptions.DBusException("'DesktopId' property must be set",
                                                name='org.freedesktop.DBus.Error.AccessDenied')
        error = parameters.get('start_error')
        if error:
            raise dbus.exceptions.DBusException(error[1], name=error[0])
        client.Set(CLIENT_IFACE, 'Active', True)
        fix = parameters.get('fix')
        if fix:
            path = client.path + '/Location/0'
            mock.AddObject(path, LOCATION_IFACE, {
                'Latitude': dbus.Double(fix['latitude']),
                'Longitude': dbus.Double(fix['longitude']),
                'Accuracy': dbus.Double(fix['accuracy']),
                'Altitude': dbus.Double(-1.7976931348623157e308),
                'Speed': dbus.Double(-1),
                'Heading': dbus.Double(-1),
                'Description': 'test',
                'Timestamp': dbus.Struct((dbus.UInt64(fix['timestamp']), dbus.UInt64(0)),
                                         signature='tt'),
            }, [])
            client.Set(CLIENT_IFACE, 'Location', dbus.ObjectPath(path))
            client.EmitSignal(CLIENT_IFACE, 'LocationUpdated', 'oo',
                              [dbus.ObjectPath('/'), dbus.ObjectPath(path)])

    mock.geoclue_start = start
    mock.geoclue_create = create
    mock.geoclue_delete = delete
    mock.AddProperties(MAIN_IFACE, {
        'InUse': False,
        'AvailableAccuracyLevel': dbus.UInt32(8),
        'Starts': dbus.Array([], signature='s'),
        'Clients': dbus.UInt32(0),
    })
    mock.AddMethods(MAIN_IFACE, [
        ('CreateClient', '', 'o', 'ret = self.geoclue_create()'),
        ('DeleteClient', 'o', '', 'self.geoclue_delete(args[0])'),
    ])
