import { bootWindow } from '../lib/boot';
import { ZunthBar } from './widget/ZunthBar';
import '../styles/notetaker.css';
import './widget/widget.css';

void bootWindow(() => <ZunthBar />);
