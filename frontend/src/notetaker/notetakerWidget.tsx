import { bootWindow } from '../lib/boot';
import { WindowRoot } from '../Placeholder';
import '../styles/notetaker.css';

void bootWindow(() => <WindowRoot window="notetaker_widget" />);
